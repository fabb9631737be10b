#include "sheet/XlsxWriter.h"

#include <ioapi.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "sheet/ParallelDeflate.h"
#include "sheet/Text.h"
#include "sheet/XlsxLine.h"
#include "sheet/XmlText.h"
#include "statement/FileOps.h"
#include "statement/Parallel.h"

namespace sheet {

using namespace xlsx;

SheetFullError::SheetFullError()
    : StatementError("the table has more rows than a sheet holds (" + std::to_string(kXlsxRowLimit - 1) + ")") {}

namespace {

// A sheet's rows are deflated in blocks of this many rows (about 120 KB of
// XML, near pigz's 128 KiB), this many blocks at a time.
constexpr std::uint64_t kRowsPerBlock = 512;
constexpr std::size_t kBlocksPerBatch = 128;
// A block is primed with the XML of the last rows of the one before it:
// about 37 KB of common rows, past deflate's 32 KiB window.
constexpr std::uint64_t kPrimingRows = 160;

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";

// The program that made the workbook, as its properties name it.
constexpr std::string_view kApplication = "statement-tool";

// Zip entries carry 1980-01-01 00:00, the earliest time a zip can hold: the
// parts have no time of their own (the workbook's is in docProps/core.xml).
constexpr uLong kDosDate = (1u + (1u << 5)) << 16;

// `text` for an XML attribute value or element content.
std::string Escaped(std::string_view text) {
    std::string out;
    AppendXmlEscaped(text, out);
    return out;
}

// minizip's file calls, on the descriptor: every write and seek checked.
// The first failure's errno is kept for the error the writer throws after
// the minizip call it came in; from then on nothing is written, and minizip
// is told that each call did what it asked, so that it never takes its own
// error paths (one of which leaks the entry it was opening). The descriptor
// stays open: it is the caller's.
class ZipFile {
public:
    explicit ZipFile(int fd) : fd_(fd) {
        functions_.zopen64_file = [](voidpf opaque, const void*, int) -> voidpf { return opaque; };
        functions_.zread_file = [](voidpf, voidpf, void*, uLong) -> uLong { return 0; };  // never read
        functions_.zwrite_file = [](voidpf opaque, voidpf, const void* data, uLong size) -> uLong {
            static_cast<ZipFile*>(opaque)->Write(data, size);
            return size;
        };
        functions_.ztell64_file = [](voidpf opaque, voidpf) -> ZPOS64_T {
            return static_cast<ZipFile*>(opaque)->Seek(0, SEEK_CUR);
        };
        functions_.zseek64_file = [](voidpf opaque, voidpf, ZPOS64_T offset, int origin) -> long {
            const int whence = origin == ZLIB_FILEFUNC_SEEK_SET   ? SEEK_SET
                               : origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR
                                                                  : SEEK_END;
            static_cast<ZipFile*>(opaque)->Seek(static_cast<off_t>(offset), whence);
            return 0;
        };
        functions_.zclose_file = [](voidpf, voidpf) -> int { return 0; };
        functions_.zerror_file = [](voidpf, voidpf) -> int { return 0; };
        functions_.opaque = this;
    }

    zlib_filefunc64_def* Functions() { return &functions_; }
    // The errno of the first failure, 0 while there is none.
    int Error() const noexcept { return error_; }
    // From now on nothing is written: a workbook given up is only freed.
    void Discard() noexcept { discard_ = true; }

    void Write(const void* data, std::size_t size) {
        for (std::size_t done = 0; done < size && Writing();) {
            const ssize_t n = ::write(fd_, static_cast<const char*>(data) + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail(n < 0 ? errno : ENOSPC);
            if (n > 0) done += static_cast<std::size_t>(n);
        }
    }
    // Writes over bytes already written, at `offset`.
    void WriteAt(std::string_view bytes, std::uint64_t offset) {
        for (std::size_t done = 0; done < bytes.size() && Writing();) {
            const ssize_t n =
                ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail(n < 0 ? errno : ENOSPC);
            if (n > 0) done += static_cast<std::size_t>(n);
        }
    }
    // The new offset; 0 once writing has stopped.
    ZPOS64_T Seek(off_t offset, int whence) {
        if (!Writing()) return 0;
        const off_t at = ::lseek(fd_, offset, whence);
        if (at < 0) Fail(errno);
        return at < 0 ? 0 : static_cast<ZPOS64_T>(at);
    }

private:
    bool Writing() const noexcept { return error_ == 0 && !discard_; }
    void Fail(int error) { error_ = error != 0 ? error : EIO; }

    int fd_;
    int error_ = 0;
    bool discard_ = false;
    zlib_filefunc64_def functions_{};
};

// The XML of a sheet before its rows: its extent and column widths, known
// only at its end, each padded with blanks to its longest, so that the
// final head has the size of the first.
std::string SheetHead(bool first, std::uint64_t lastRow, const Widths& chars, std::string_view headerRow) {
    const char lastColumn = static_cast<char>('A' + kColumns - 1);
    auto dimension = [&](std::uint64_t row) {
        return "<dimension ref=\"A1:" + std::string(1, lastColumn) + std::to_string(row) + "\"/>";
    };
    // Widths as the file format measures them: characters of the default
    // font's widest digit (7 pixels) with 5 pixels of padding, in 1/256ths.
    auto columns = [&](const Widths& widths) {
        std::string text = "<cols>";
        for (std::size_t c = 0; c < kColumns; ++c) {
            const double width = std::floor((static_cast<double>(widths[c]) * 7 + 5) / 7 * 256) / 256;
            char number[32];
            char* const end = std::to_chars(number, number + sizeof number, width).ptr;
            const std::string at = std::to_string(c + 1);
            text += "<col min=\"" + at + "\" max=\"" + at + "\" width=\"" +
                    std::string(number, static_cast<std::size_t>(end - number)) + "\" customWidth=\"1\"/>";
        }
        return text + "</cols>";
    };
    // A column is as wide as its widest cell, to a point, with room for the
    // bold header.
    constexpr std::size_t kMostChars = 60;
    constexpr std::size_t kRoom = 2;
    Widths widths;
    Widths widest;
    for (std::size_t c = 0; c < kColumns; ++c) {
        widths[c] = std::min(chars[c], kMostChars) + kRoom;
        widest[c] = kMostChars + kRoom;
    }
    auto padded = [](std::string text, std::size_t size) {
        text.resize(std::max(size, text.size()), ' ');
        return text;
    };
    std::string head(kXmlDeclaration);
    head += "<worksheet xmlns=\"" + std::string(kMainNamespace) + "\">";
    head += padded(dimension(lastRow), dimension(kXlsxRowLimit).size());
    head += "<sheetViews><sheetView";
    if (first) head += " tabSelected=\"1\"";
    head +=
        " workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
        "<selection pane=\"bottomLeft\"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
    head += padded(columns(widths), columns(widest).size());
    head += "<sheetData>";
    head += headerRow;
    return head;
}

constexpr std::string_view kSheetEnd =
    "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
    "footer=\"0.3\"/></worksheet>";

// A deflate block that holds `bytes` as they are: the sheet's head, which is
// written over once the sheet ends. Not the stream's last block.
std::string StoredBlock(std::string_view bytes) {
    if (bytes.size() > 0xFFFF) throw std::length_error("a sheet's head longer than a stored block");
    const auto size = static_cast<std::uint16_t>(bytes.size());
    const auto complement = static_cast<std::uint16_t>(~size);
    std::string block;
    block += '\0';  // BFINAL 0, BTYPE 00, then up to the byte's end
    block += static_cast<char>(size & 0xFF);
    block += static_cast<char>(size >> 8);
    block += static_cast<char>(complement & 0xFF);
    block += static_cast<char>(complement >> 8);
    block += bytes;
    return block;
}
constexpr std::size_t kStoredHead = 5;

std::string CreatedText(std::time_t created) {
    std::tm utc{};
    ::gmtime_r(&created, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

class XlsxWriter::Impl {
public:
    Impl(int fd, std::vector<std::string> sheets, std::time_t created) : file_(fd), sheets_(std::move(sheets)) {
        if (sheets_.empty()) throw std::invalid_argument("a workbook needs a sheet");
        file_.Seek(0, SEEK_SET);
        zip_.zip = zipOpen2_64("workbook", APPEND_STATUS_CREATE, nullptr, file_.Functions());
        Check(zip_.zip != nullptr ? ZIP_OK : ZIP_INTERNALERROR);
        WritePackageParts(created);
    }

    void BeginSheet(std::span<const std::string_view> header) {
        if (inSheet_ || sheet_ == sheets_.size()) throw std::logic_error("no sheet to begin");
        inSheet_ = true;
        const std::string name = "xl/worksheets/sheet" + std::to_string(sheet_ + 1) + ".xml";
        OpenEntry(name, true);
        dataStart_ = file_.Seek(0, SEEK_CUR);
        Check(ZIP_OK);

        widths_ = {};
        Text line;
        line.Advance(WriteLine(header, {}, '\0', kBold, true, line.Room(XlsxLineRoom(header))));
        headerRow_.Clear();
        headerRow_.Advance(RowXml(line.View(), 1, headerRow_.Room(RowXmlRoom(line.View())), widths_));
        rows_ = 1;
        const std::string head = SheetHead(sheet_ == 0, kXlsxRowLimit, Widths{}, headerRow_.View());
        headSize_ = head.size();
        Check(
            zipWriteInFileInZip(zip_.zip, StoredBlock(head).data(), static_cast<unsigned>(kStoredHead + head.size())));
        deflate_.Restart();
        used_ = 0;
    }

    void Rows(std::string_view lines) {
        while (!lines.empty()) {
            if (used_ == 0 || blocks_[used_ - 1].rows == kRowsPerBlock) {
                if (used_ == kBlocksPerBatch) Flush();
                if (used_ == blocks_.size()) blocks_.emplace_back();
                Block& block = blocks_[used_++];
                block.first = rows_ + 1;
                block.rows = 0;
                block.lines.clear();
            }
            // As many lines as the block has room for, copied at once.
            Block& block = blocks_[used_ - 1];
            std::size_t size = 0;
            while (size < lines.size() && block.rows < kRowsPerBlock) {
                if (rows_ >= kXlsxRowLimit) {
                    block.lines.append(lines.substr(0, size));
                    throw SheetFullError();
                }
                size += LineSize(lines.data() + size);
                ++block.rows;
                ++rows_;
            }
            block.lines.append(lines.substr(0, size));
            lines.remove_prefix(size);
        }
    }

    void EndSheet(std::string_view note) {
        if (!inSheet_) throw std::logic_error("no sheet to end");
        Flush();
        std::uint64_t lastRow = rows_;
        Text tail;
        if (!note.empty()) {
            if (rows_ + 2 > kXlsxRowLimit) throw SheetFullError();
            lastRow = rows_ + 2;
            Widths unchanged = widths_;
            tail.Advance(RowXml(note, lastRow, tail.Room(RowXmlRoom(note)), unchanged));
        }
        tail.Append(kSheetEnd);
        deflate_.Finish(tail.View(), [&](std::string_view bytes) { WriteData(bytes); });

        const std::string head = SheetHead(sheet_ == 0, lastRow, widths_, headerRow_.View());
        if (head.size() != headSize_) throw std::logic_error("a sheet's head changed its size");
        const auto crc = crc32_combine(crc32_z(0, reinterpret_cast<const Bytef*>(head.data()), head.size()),
                                       deflate_.Crc(), static_cast<z_off_t>(deflate_.Size()));
        Check(zipCloseFileInZipRaw64(zip_.zip, head.size() + deflate_.Size(), crc));
        // Everything is out of minizip's buffer now: the head goes over its
        // first form.
        file_.WriteAt(head, dataStart_ + kStoredHead);
        if (file_.Error() != 0) Fail();
        inSheet_ = false;
        ++sheet_;
    }

    void Finish() {
        if (inSheet_ || sheet_ != sheets_.size()) throw std::logic_error("a workbook ended before its sheets");
        Check(zipClose(std::exchange(zip_.zip, nullptr), nullptr));
    }

private:
    struct Block {
        std::string lines;
        std::uint64_t first = 0;  // the number of its first row
        std::uint64_t rows = 0;
        Widths widths{};
    };

    // The XML of a block's rows, appended to `xml`. With `tail`, its last
    // rows only, to prime the next block, its widths left as they are.
    static void BlockXml(Block& block, bool tail, Text& xml) {
        const std::uint64_t skip = tail && block.rows > kPrimingRows ? block.rows - kPrimingRows : 0;
        std::size_t at = 0;
        for (std::uint64_t i = 0; i < skip; ++i) at += LineSize(block.lines.data() + at);
        Widths unchanged{};
        Widths& widths = tail ? unchanged : block.widths;
        if (!tail) widths = {};
        for (std::uint64_t row = block.first + skip; at < block.lines.size(); ++row) {
            const std::string_view line(block.lines.data() + at, LineSize(block.lines.data() + at));
            xml.Advance(RowXml(line, row, xml.Room(RowXmlRoom(line)), widths));
            at += line.size();
        }
    }

    // The blocks so far, made XML and deflated on the pool, out in order.
    void Flush() {
        if (used_ == 0) return;
        deflate_.Add(
            used_, [&](std::size_t i, bool tail, Text& xml) { BlockXml(blocks_[i], tail, xml); },
            [&](std::string_view bytes) { WriteData(bytes); });
        for (std::size_t i = 0; i < used_; ++i) {
            for (std::size_t c = 0; c < kColumns; ++c) widths_[c] = std::max(widths_[c], blocks_[i].widths[c]);
        }
        used_ = 0;
    }

    void WriteData(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
            Check(zipWriteInFileInZip(zip_.zip, bytes.data(), static_cast<unsigned>(piece)));
            bytes.remove_prefix(piece);
        }
    }

    void OpenEntry(const std::string& name, bool raw) {
        zip_fileinfo info{};
        info.dosDate = kDosDate;
        // The sheets, of any size, with zip64's sizes; the small parts as
        // minizip deflates them.
        Check(zipOpenNewFileInZip4_64(zip_.zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                      Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                      nullptr, 0, 0, 0, raw ? 1 : 0));
    }

    void WritePart(const std::string& name, const std::string& xml) {
        OpenEntry(name, false);
        Check(zipWriteInFileInZip(zip_.zip, xml.data(), static_cast<unsigned>(xml.size())));
        Check(zipCloseFileInZip(zip_.zip));
    }

    void WritePackageParts(std::time_t created) {
        const std::string declaration(kXmlDeclaration);
        const std::size_t count = sheets_.size();
        std::string types = declaration +
                            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                            "<Default Extension=\"rels\" "
                            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                            "<Override PartName=\"/docProps/app.xml\" "
                            "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
                            "<Override PartName=\"/docProps/core.xml\" "
                            "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
                            "<Override PartName=\"/xl/styles.xml\" "
                            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
                            "<Override PartName=\"/xl/workbook.xml\" "
                            "ContentType=\"application/"
                            "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
        for (std::size_t i = 1; i <= count; ++i) {
            types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
                     ".xml\" "
                     "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        }
        types += "</Types>";
        WritePart("[Content_Types].xml", types);

        WritePart("_rels/.rels", declaration + "<Relationships xmlns=\"" + std::string(kPackageRelationships) +
                                     "\">"
                                     "<Relationship Id=\"rId1\" Type=\"" +
                                     std::string(kRelationships) +
                                     "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                                     "<Relationship Id=\"rId2\" Type=\"" +
                                     std::string(kPackageRelationships) +
                                     "/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
                                     "<Relationship Id=\"rId3\" Type=\"" +
                                     std::string(kRelationships) +
                                     "/extended-properties\" Target=\"docProps/app.xml\"/>"
                                     "</Relationships>");

        WritePart("docProps/app.xml",
                  declaration +
                      "<Properties "
                      "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
                      "<Application>" +
                      std::string(kApplication) + "</Application></Properties>");

        const std::string time = CreatedText(created);
        WritePart("docProps/core.xml",
                  declaration +
                      "<cp:coreProperties "
                      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                      "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                      "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" +
                      time +
                      "</dcterms:created>"
                      "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" +
                      time + "</dcterms:modified></cp:coreProperties>");

        std::string workbook = declaration + "<workbook xmlns=\"" + std::string(kMainNamespace) + "\" xmlns:r=\"" +
                               std::string(kRelationships) + "\"><bookViews><workbookView/></bookViews><sheets>";
        for (std::size_t i = 1; i <= count; ++i) {
            const std::string at = std::to_string(i);
            workbook +=
                "<sheet name=\"" + Escaped(sheets_[i - 1]) + "\" sheetId=\"" + at + "\" r:id=\"rId" + at + "\"/>";
        }
        workbook += "</sheets></workbook>";
        WritePart("xl/workbook.xml", workbook);

        std::string relationships =
            declaration + "<Relationships xmlns=\"" + std::string(kPackageRelationships) + "\">";
        for (std::size_t i = 1; i <= count; ++i) {
            const std::string at = std::to_string(i);
            relationships += "<Relationship Id=\"rId" + at + "\" Type=\"" + std::string(kRelationships) +
                             "/worksheet\" Target=\"worksheets/sheet" + at + ".xml\"/>";
        }
        relationships += "<Relationship Id=\"rId" + std::to_string(count + 1) + "\" Type=\"" +
                         std::string(kRelationships) + "/styles\" Target=\"styles.xml\"/></Relationships>";
        WritePart("xl/_rels/workbook.xml.rels", relationships);

        // The cell formats by the index of Style: plain, bold (the header),
        // whole numbers ("0"), tenths ("0.0").
        WritePart("xl/styles.xml",
                  declaration + "<styleSheet xmlns=\"" + std::string(kMainNamespace) +
                      "\">"
                      "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"0\"/>"
                      "<numFmt numFmtId=\"165\" formatCode=\"0.0\"/></numFmts>"
                      "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
                      "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
                      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
                      "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
                      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
                      "</cellStyleXfs>"
                      "<cellXfs count=\"4\">"
                      "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                      "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
                      "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                      "applyNumberFormat=\"1\"/>"
                      "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                      "applyNumberFormat=\"1\"/>"
                      "</cellXfs>"
                      "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
                      "</styleSheet>");
    }

    // After each minizip call: a failed write or seek in it throws the text
    // of its errno; a failure of minizip's own, its memory.
    void Check(int result) {
        if (file_.Error() != 0) Fail();
        if (result == ZIP_OK) return;
        if (result == ZIP_INTERNALERROR) throw std::bad_alloc();
        throw std::logic_error("minizip refused a call (" + std::to_string(result) + ")");
    }
    [[noreturn]] void Fail() { throw statement::WriteErrorOf(file_.Error() != 0 ? file_.Error() : EIO); }

    // minizip's handle, freed with the writer: a workbook given up is freed
    // without another write.
    struct Zip {
        ZipFile& file;
        zipFile zip = nullptr;
        ~Zip() {
            if (zip == nullptr) return;
            file.Discard();
            zipClose(zip, nullptr);
        }
    };

    ZipFile file_;
    std::vector<std::string> sheets_;
    Zip zip_{file_};

    std::size_t sheet_ = 0;  // the sheets done
    bool inSheet_ = false;
    ZPOS64_T dataStart_ = 0;
    std::size_t headSize_ = 0;
    Text headerRow_;
    std::uint64_t rows_ = 0;  // of the sheet so far, its header included
    Widths widths_{};
    std::vector<Block> blocks_;
    std::size_t used_ = 0;  // blocks_ in use
    ParallelDeflate deflate_;
};

XlsxWriter::XlsxWriter(int fd, std::vector<std::string> sheets, std::time_t created)
    : impl_(std::make_unique<Impl>(fd, std::move(sheets), created)) {}
XlsxWriter::~XlsxWriter() = default;

void XlsxWriter::BeginSheet(std::span<const std::string_view> header) {
    impl_->BeginSheet(header);
}
void XlsxWriter::Rows(std::string_view lines) {
    impl_->Rows(lines);
}
void XlsxWriter::EndSheet(std::string_view note) {
    impl_->EndSheet(note);
}
void XlsxWriter::Finish() {
    impl_->Finish();
}

}  // namespace sheet
