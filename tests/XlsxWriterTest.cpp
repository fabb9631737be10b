// The workbook writer of sheet/: cells, escapes, the package and the
// sheet's head, the row limit, write failures, and the parallel deflate
// under it. Workbooks are read back through minizip's unzip and expat
// (tests/WorkbookReader.h), not through the writer's own code.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string>
#include <vector>

#include "sheet/ParallelDeflate.h"
#include "sheet/XlsxWriter.h"
#include "statement/Cp1251.h"
#include "statement/Errors.h"
#include "statement/Schema.h"
#include "statement/StatementTable.h"
#include "tests/Support.h"
#include "tests/WorkbookReader.h"

namespace fs = std::filesystem;

namespace {

using namespace statement;
using support::ParseXml;
using support::PartOf;
using support::SheetCell;
using support::UnzipAll;
using support::ZipEntry;
using Row = StatementTable::Row;

constexpr char kSeparator = ',';

// A row with `text` in `column` and the other cells empty.
Row RowWith(Column column, std::string_view text) {
    // A Row holds only views, so whatever `text` points at has to outlive the row.
    Row row{};
    row[column] = text;
    return row;
}

std::string Line(const Row& cells, bool widened = true) {
    // XlsxLineRoom gives the most bytes the line can take. The line is written into a string of
    // that size and then cut at the end pointer WriteXlsxLine returns, so no padding reaches the
    // sheet.
    std::string line(sheet::XlsxLineRoom(cells), '\0');
    const char* end = sheet::WriteXlsxLine(cells, sheet::StatementColumns(), kSeparator, line.data(), widened);
    line.resize(static_cast<std::size_t>(end - line.data()));
    return line;
}

// The line of a note below a table: a label and a whole number, left out of
// the widths.
std::string NoteLine(std::string_view label, std::string_view number) {
    // The label goes into column A as text and the number into column B as a number. The line
    // passes false for `widened`, which is why a long label does not stretch column A.
    const std::string_view cells[] = {label, number};
    const sheet::XlsxColumn columns[] = {{.number = false}, {.number = true}};
    std::string line(sheet::XlsxLineRoom(cells), '\0');
    line.resize(
        static_cast<std::size_t>(sheet::WriteXlsxLine(cells, columns, kSeparator, line.data(), false) - line.data()));
    return line;
}

// Lines are simply concatenated, in row order, into the one block that XlsxWriter::Rows takes.
std::string Lines(const std::vector<Row>& rows) {
    std::string lines;
    for (const Row& row : rows) lines += Line(row);
    return lines;
}

// The header as the tool gives it: the texts without their leading blanks.
Row Header() {
    Row header = HeaderTexts();
    // Each text must hold at least one character other than a blank: without one the search gives
    // npos, more than remove_prefix may take.
    for (std::string_view& text : header) text.remove_prefix(text.find_first_not_of(' '));
    return header;
}

// The reference of a cell: its column's letter and its row's number.
std::string Ref(int column, std::size_t row) {
    // Columns count from 0 and rows from 1, so Ref(0, 1) is "A1". A single letter reaches only as
    // far as column 25, "Z".
    return std::string(1, static_cast<char>('A' + column)) + std::to_string(row);
}

// Fixture for tests that need a real file. Write runs the writer over a file in the test's folder
// and returns the unzipped entries; Cells then parses these entries, and Find looks one cell up in
// the result.
class Workbook : public support::FolderTest {
protected:
    Workbook() : FolderTest("statement-xlsx-test") {}

    // A workbook of one sheet per table: `header` and each table's rows,
    // the last table with `note` below it where given; its entries.
    std::vector<ZipEntry> Write(const std::vector<std::vector<Row>>& tables, const std::string& note = {}) {
        const std::string path = Path("book.xlsx");
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        {
            std::vector<std::string> names;
            for (std::size_t i = 0; i < tables.size(); ++i) names.push_back("Лист " + std::to_string(i + 1));
            // The writer lives in this inner block so that it is gone before its descriptor is
            // closed. The descriptor belongs to the fixture, which opens and closes it.
            sheet::XlsxWriter writer(fd, names, kCreated);
            for (std::size_t i = 0; i < tables.size(); ++i) {
                writer.BeginSheet(Header());
                writer.Rows(Lines(tables[i]));
                // Just the last sheet gets the note; the sheets before it end with an empty
                // string, which stands for no note.
                writer.EndSheet(i + 1 == tables.size() ? note : std::string());
            }
            writer.Finish();
        }
        ::close(fd);
        std::string error;
        std::vector<ZipEntry> entries = UnzipAll(path, error);
        EXPECT_EQ(error, "");
        return entries;
    }

    // The cells of a sheet, every part of the workbook parsed.
    static std::vector<SheetCell> Cells(const std::vector<ZipEntry>& entries, int sheet = 1) {
        // Every entry goes through the XML parser, so a malformed styles or properties part fails
        // the test too, but cells are collected from the requested sheet alone.
        std::vector<SheetCell> cells;
        for (const ZipEntry& entry : entries) {
            std::string error;
            const bool isSheet = entry.name == "xl/worksheets/sheet" + std::to_string(sheet) + ".xml";
            EXPECT_TRUE(ParseXml(entry.data, error, isSheet ? &cells : nullptr)) << entry.name << ": " << error;
        }
        return cells;
    }
    static const SheetCell* Find(const std::vector<SheetCell>& cells, const std::string& ref) {
        // The result points into `cells`, so it is good only while that vector lives unchanged.
        // Null means that the sheet has no such cell, and callers assert on that before they read
        // it. The search is linear, too slow to repeat for every cell of a big sheet.
        const auto at = std::find_if(cells.begin(), cells.end(), [&](const SheetCell& c) { return c.ref == ref; });
        return at == cells.end() ? nullptr : &*at;
    }

    static constexpr std::time_t kCreated = 1700000000;  // 2023-11-14T22:13:20Z
};

// One row per case, with a single filled cell. Numbers must lose the decimal comma and get their
// column's style, while texts that only resemble numbers must stay inline strings without a style.
TEST_F(Workbook, NumberTextsAreNumbersInTheFileFormAndOtherTextsText) {
    struct Case {
        Column column;
        const char* text;
        const char* style;  // "" for none
        bool number;
        const char* value;
    };
    // Plain digits are expected up to 1E15; from 1E16 on the exponent stays. Trailing zeros go, so
    // "2,50" becomes 2.5 and "1,0" becomes 1.
    const Case cases[] = {
        {kNumber, "12", "2", true, "12"},
        {kGrade, "-3", "2", true, "-3"},
        {kCoefficient, "2,50", "3", true, "2.5"},
        {kCoefficient, "1,0", "3", true, "1"},
        {kCoefficient, "0,0", "3", true, "0"},
        {kCoefficient, "-0,5", "3", true, "-0.5"},
        {kAccrued, "1,5E10", "2", true, "15000000000"},
        {kAccrued, "1E15", "2", true, "1000000000000000"},
        {kAccrued, "1,2345E2", "2", true, "123.45"},
        {kAccrued, "1E16", "2", true, "1E16"},
        {kAccrued, "-7,2E304", "2", true, "-7.2E304"},
        {kAccrued, "INF", "", false, "INF"},
        {kAccrued, "-INF", "", false, "-INF"},
        {kAccrued, "NAN", "", false, "NAN"},
        {kAccrued, "1.5", "", false, "1.5"},  // not this separator
        {kAccrued, "1,5,", "", false, "1,5,"},
        {kAccrued, "1E", "", false, "1E"},
        {kAccrued, "E5", "", false, "E5"},
        {kAccrued, "--1", "", false, "--1"},
        {kName, "12", "", false, "12"},  // a name is text whatever it holds
    };
    std::vector<Row> rows;
    for (const Case& c : cases) rows.push_back(RowWith(c.column, c.text));
    const std::vector<SheetCell> cells = Cells(Write({rows}));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.text);
        // The header takes row 1, so case i stands in row i + 2: the first case, in kNumber, is
        // looked up in row 2.
        const SheetCell* cell = Find(cells, Ref(c.column, i + 2));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->value, c.value);
        // A missing attribute reads as an empty string, so the "" in the table of cases also
        // checks that the attribute is absent.
        auto attribute = [&](const char* name) {
            return cell->attributes.count(name) ? cell->attributes.at(name) : std::string();
        };
        EXPECT_EQ(attribute("t"), c.number ? "" : "inlineStr");
        EXPECT_EQ(attribute("s"), c.style);
        if (c.number) {
            // The number read back is the text's, to the last bit.
            std::string text = c.text;
            // from_chars takes only a point as the decimal mark, whatever the locale, so the
            // text's comma has to be replaced first.
            std::replace(text.begin(), text.end(), kSeparator, '.');
            // The two start values differ on purpose: from_chars leaves its result untouched on
            // failure, so if neither text parsed, 0 and 1 would still compare unequal.
            double written = 0;
            double meant = 1;
            std::from_chars(cell->value.data(), cell->value.data() + cell->value.size(), written);
            std::from_chars(text.data(), text.data() + text.size(), meant);
            // Exact equality is right here, since from_chars rounds correctly: "1.5E10" and
            // "15000000000" are the same value and so give the same double.
            EXPECT_EQ(written, meant);
        }
    }
}

// Each name is checked twice: as the exact XML in the sheet, and as the value the reader gives
// back. The first pins the form of the escapes, the second shows that they lose nothing.
TEST_F(Workbook, NamesAreEscapedAsTheFileFormatSaysAndReadBackWhole) {
    struct Case {
        std::string name;  // UTF-8
        std::string xml;   // the inline string's element as written
    };
    // Text that already looks like an escape has its first "_" written as "_x005F_", so that a
    // reader does not decode the rest. "_x00zz_" has no four hex digits and is left alone. Blanks
    // at either end need xml:space, or a reader may drop them.
    const Case cases[] = {
        {"Ёлкин №5", "<t>Ёлкин №5</t>"},
        {"_x000D_ab", "<t>_x005F_x000D_ab</t>"},  // a literal escape stays literal
        {"_X0041_", "<t>_x005F_X0041_</t>"},
        {"_x005F_", "<t>_x005F_x005F_</t>"},
        {"_x00zz_", "<t>_x00zz_</t>"},
        {"_x000D\x01", "<t>_x005F_x000D_x0001_</t>"},  // the "_" that ends it is the next escape's
        {"a\rb", "<t>a&#13;b</t>"},                    // XML would read a bare CR as LF
        {"a\tb\nc", "<t>a\tb\nc</t>"},
        {std::string("\0\x01\x1F", 3), "<t>_x0000__x0001__x001F_</t>"},
        {std::string(kNameField.size, '\x0B'), "<t>" +
                                                   [] {
                                                       // A name of the full field size in which every byte
                                                       // grows to seven characters, which tests the room
                                                       // reckoned for a line as well as the escape.
                                                       std::string all;
                                                       for (std::size_t i = 0; i < kNameField.size; ++i)
                                                           all += "_x000B_";
                                                       return all;
                                                   }() +
                                                   "</t>"},
        {"a&b<c>\"'", "<t>a&amp;b&lt;c&gt;\"'</t>"},
        {" lead", "<t xml:space=\"preserve\"> lead</t>"},
        {"trail\t", "<t xml:space=\"preserve\">trail\t</t>"},
    };
    std::vector<Row> rows;
    std::vector<std::string> names;
    // All the names are converted before the first row is made: the rows view these strings, and a
    // vector that grew later could move them and leave the views dangling.
    for (const Case& c : cases) names.push_back(cp1251::FromUtf8(c.name));
    for (const std::string& name : names) rows.push_back(RowWith(kName, name));
    const std::vector<ZipEntry> entries = Write({rows});
    const std::string sheet = PartOf(entries, "xl/worksheets/sheet1.xml");
    const std::vector<SheetCell> cells = Cells(entries);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].xml);
        // The whole cell is matched, from its reference to its closing tag, so an unexpected style
        // or attribute fails as well.
        EXPECT_NE(sheet.find("<c r=\"" + Ref(kName, i + 2) + "\" t=\"inlineStr\"><is>" + cases[i].xml + "</is></c>"),
                  std::string::npos);
        const SheetCell* cell = Find(cells, Ref(kName, i + 2));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->value, cases[i].name);
    }
}

// Writes one large and one tiny sheet, then checks the package from the outside in: the list of
// parts, their contents, each sheet's head, and at last every cell. The extent and widths stand
// before the rows in the XML but depend on all of them.
TEST_F(Workbook, PartsNameTheSheetsAndEachHeadGetsItsExtentAndWidthsOnceWritten) {
    // Enough rows for blocks and batches of blocks (deflated on the pool,
    // each primed with the one before); the widest name in the middle.
    // Every cell holds a text: a column not named here the one an import
    // stores for it.
    std::vector<support::Line> lines;
    const std::size_t count = 70000;
    lines.reserve(count);
    // The row at i = 35000 alone has the long name, so the right width for that column needs a
    // look at every row, not just the first or last ones. Coefficients run from 0,5 to 6,5 and
    // start again.
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back(support::Line{{kNumber, std::to_string(i + 1)},
                                      {kName, cp1251::FromUtf8(i == count / 2 ? "Преображенский А.Б." : "Ким А.Б.")},
                                      {kGrade, "1"},
                                      {kCoefficient, std::to_string(i % 7) + ",5"},
                                      {kAccrued, "0"}});
    // The rows are made once `lines` is complete. They are views, so `lines` has to stay alive and
    // unchanged as long as `many` is used.
    const std::vector<Row> many(lines.begin(), lines.end());
    // The grade is the lowest 32-bit integer, 11 characters long, and INF has to come out as a
    // text cell in a column of numbers.
    const support::Line fewLine{
        {kNumber, "7"}, {kName, "x"}, {kGrade, "-2147483648"}, {kCoefficient, "1,5"}, {kAccrued, "INF"}};
    const std::vector<Row> few = {fewLine};
    const std::vector<ZipEntry> entries = Write({many, few}, NoteLine(cp1251::FromUtf8("Итого:"), "2"));

    std::vector<std::string> names;
    for (const ZipEntry& entry : entries) names.push_back(entry.name);
    // Comparing the whole list checks the order too, and that there is no extra entry.
    EXPECT_EQ(names,
              (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/app.xml", "docProps/core.xml",
                                        "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                                        "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"}));
    const std::string types = PartOf(entries, "[Content_Types].xml");
    for (const char* part : {"/xl/worksheets/sheet1.xml", "/xl/worksheets/sheet2.xml", "/xl/workbook.xml"})
        EXPECT_NE(types.find(std::string("PartName=\"") + part + "\""), std::string::npos) << part;
    const std::string workbook = PartOf(entries, "xl/workbook.xml");
    // Both elements are searched for as one string, so they must be adjacent and in the order in
    // which the sheets were named.
    EXPECT_NE(workbook.find("<sheet name=\"Лист 1\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Лист 2\" sheetId=\"2\" "
                            "r:id=\"rId2\"/>"),
              std::string::npos);
    EXPECT_NE(PartOf(entries, "docProps/app.xml").find("<Application>statement-tool</Application>"), std::string::npos);
    EXPECT_NE(PartOf(entries, "docProps/core.xml").find(">2023-11-14T22:13:20Z</dcterms:created>"), std::string::npos);

    // Each column as wide as its widest text (the header's included), with
    // two characters to spare, in the file format's measure.
    auto widths = [](const std::vector<Row>& rows) {
        std::string cols = "<cols>";
        for (int c = 0; c < kColumnCount; ++c) {
            // Sizes are taken from Windows-1251 texts, where a byte is a character; UTF-8 would
            // count each Cyrillic letter twice. A widest text of 19 characters gives a width of
            // 21.7109375.
            std::size_t widest = Header()[c].size();
            for (const Row& row : rows) widest = std::max(widest, row[c].size());
            const std::string at = std::to_string(c + 1);
            cols += "<col min=\"" + at + "\" max=\"" + at + "\" width=\"" + std::to_string(widest + 2) +
                    ".7109375\" customWidth=\"1\"/>";
        }
        return cols + "</cols>";
    };
    const std::string first = PartOf(entries, "xl/worksheets/sheet1.xml");
    const std::string second = PartOf(entries, "xl/worksheets/sheet2.xml");
    const std::string last = std::string(1, static_cast<char>('A' + kColumnCount - 1));
    // The extent counts the header as well: 70000 rows end in row 70001.
    EXPECT_NE(first.find("<dimension ref=\"A1:" + last + std::to_string(count + 1) + "\"/>"), std::string::npos);
    EXPECT_NE(first.find(widths(many)), std::string::npos);
    // Row 1 stays in view and scrolling starts at A2. Only the first sheet is marked as selected,
    // which the check on the second sheet's text confirms below.
    EXPECT_NE(first.find("<sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
                         "activePane=\"bottomLeft\" state=\"frozen\"/>"),
              std::string::npos);
    // The note two rows below the last, out of the widths.
    EXPECT_NE(second.find("<dimension ref=\"A1:" + last + std::to_string(few.size() + 3) + "\"/>"), std::string::npos);
    // With one data row the header is row 1, the data row 2, and row 3 stays blank, so the note
    // lands in row 4, which is few.size() + 3. The expected widths are reckoned from the header
    // and `few` alone.
    EXPECT_NE(second.find(widths(few)), std::string::npos);
    EXPECT_EQ(second.find("tabSelected"), std::string::npos);

    const std::vector<SheetCell> cells = Cells(entries);
    // Every cell holds a text, so none is left out and the count is exact. The loops below rely on
    // this when they index cells directly instead of searching.
    ASSERT_EQ(cells.size(), (count + 1) * kColumnCount);
    for (int c = 0; c < kColumnCount; ++c) {
        const SheetCell* cell = Find(cells, Ref(c, 1));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->attributes.at("s"), "1");  // bold
        EXPECT_EQ(cell->value, cp1251::ToUtf8(Header()[c]));
    }
    for (std::size_t i = 0; i < count; ++i) {
        for (int c = 0; c < kColumnCount; ++c) {
            // Cells come in row order, kColumnCount to a row, and i + 1 skips the header.
            // Asserting the reference first shows that the right cell is compared.
            const SheetCell& cell = cells[(i + 1) * kColumnCount + c];
            ASSERT_EQ(cell.ref, Ref(c, i + 2));
            std::string text = cp1251::ToUtf8(many[i][c]);
            // Coefficients are the only texts here with a comma; "0,5" is read back as "0.5".
            std::replace(text.begin(), text.end(), kSeparator, '.');
            ASSERT_EQ(cell.value, text) << cell.ref;
        }
    }
    const std::vector<SheetCell> selection = Cells(entries, 2);
    // The header, one row, and the note's two cells; the blank row above the note adds none.
    ASSERT_EQ(selection.size(), kColumnCount * 2 + 2);
    EXPECT_EQ(selection[kColumnCount * 2].ref, Ref(0, few.size() + 3));
    EXPECT_EQ(selection[kColumnCount * 2].value, "Итого:");
    EXPECT_EQ(selection[kColumnCount * 2 + 1].ref, Ref(1, few.size() + 3));
    EXPECT_EQ(selection[kColumnCount * 2 + 1].value, "2");
    EXPECT_EQ(selection[kColumnCount * 2 + 1].attributes.count("t"), 0u);  // a number
}

// The limit covers everything on the sheet. Without a note it leaves room for the limit less one
// row, the header taking the other. A note costs two more, its blank row and its own, so limit - 3
// rows just fit and limit - 2 do not.
TEST(XlsxSheet, HoldsAsManyRowsAsTheLimitHeaderAndNoteIncluded) {
    const struct {
        const char* what;
        std::uint64_t rows;
        bool note;
        bool fits;
    } cases[] = {
        {"the header and rows up to the limit", sheet::kXlsxRowLimit - 1, false, true},
        {"one row more", sheet::kXlsxRowLimit, false, false},
        {"with the note's two rows", sheet::kXlsxRowLimit - 3, true, true},
        {"no room for the note", sheet::kXlsxRowLimit - 2, true, false},
    };
    // Rows without cells, which write no XML: the limit counts rows.
    const std::string empty = Line(Row{});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The workbook's bytes are thrown away, as all that matters is whether the writer throws.
        const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string lines;
        for (std::uint64_t i = 0; i < c.rows; ++i) lines += empty;
        // The whole run is one lambda because the limit may be hit by the rows or only by the note
        // at EndSheet. The writer is local to it, so an exception destroys it before the
        // descriptor is closed.
        auto write = [&] {
            sheet::XlsxWriter writer(fd, {"Лист"}, 0);
            writer.BeginSheet(Header());
            writer.Rows(lines);
            writer.EndSheet(c.note ? NoteLine("n", "1") : std::string());
            writer.Finish();
        };
        if (c.fits) {
            EXPECT_NO_THROW(write());
        } else {
            EXPECT_THROW(write(), sheet::SheetFullError);
        }
        ::close(fd);
    }
}

// /dev/full opens normally but fails each write with ENOSPC; /dev/null opened for reading only
// refuses writes with EBADF, which is 9 on Linux.
TEST(XlsxWrite, AFailedWriteThrowsTheTextOfItsError) {
    const struct {
        const char* path;
        int flags;
        const char* text;
    } cases[] = {
        {"/dev/full", O_WRONLY, "Disk full"},
        {"/dev/null", O_RDONLY, "I/O error 9"},  // EBADF, which has no text of its own
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const int fd = ::open(c.path, c.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // So small a workbook may reach the descriptor only at Finish, so every call stands inside
        // the try. The failure after Finish is recorded only if none of them threw.
        try {
            sheet::XlsxWriter writer(fd, {"Лист"}, 0);
            writer.BeginSheet(Header());
            writer.EndSheet();
            writer.Finish();
            ADD_FAILURE() << "no error";
        } catch (const InOutError& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        ::close(fd);
    }
}

// The raw deflate data `stream` inflated.
std::string Inflated(const std::string& stream) {
    // Negative window bits select raw deflate, without a zlib header or checksum, as zip entries
    // hold it; 15 allows the full 32 KiB window.
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    std::size_t used = 0;
    int result = Z_OK;
    // The loop goes on only while inflate makes progress. A corrupt stream ends it with a data
    // error and a truncated one with Z_BUF_ERROR, and both then fail the check for Z_STREAM_END.
    while (result == Z_OK) {
        if (used == out.size()) out.resize(out.size() * 2);
        // Set anew on each pass, because growing the string may have moved its storage.
        z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z.avail_out = static_cast<uInt>(out.size() - used);
        result = inflate(&z, Z_NO_FLUSH);
        used = out.size() - z.avail_out;
    }
    EXPECT_EQ(result, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);  // nothing after the stream's end
    inflateEnd(&z);
    out.resize(used);
    return out;
}

// The same blocks are deflated in batches of several sizes. The stream must inflate to the joined
// text, be identical byte for byte whatever the batches, and come out smaller than the blocks
// deflated one by one.
TEST(ParallelDeflate, BlocksJoinIntoOneStreamWhateverBatchesTheyComeIn) {
    // Blocks that begin with the text the one before ends in, text that
    // compresses only where it was seen before; one block empty, one longer
    // than deflate's window.
    std::uint32_t seed = 1;
    // A fixed seed makes the text the same on every run; its first letter is "q". The seed carries
    // over between calls, so no two pieces are meant to repeat each other, and repeats come only
    // from `shared`.
    auto text = [&](std::size_t size) {
        std::string out;
        for (std::size_t i = 0; i < size; ++i) {
            seed = seed * 1103515245 + 12345;
            out += static_cast<char>('a' + (seed >> 16) % 26);
        }
        return out;
    };
    std::vector<std::string> blocks;
    std::string shared = text(3000);
    for (std::size_t i = 0; i < 40; ++i) {
        // The empty block leaves `shared` as it was, so block 8 begins with the text that block 6
        // ended in.
        if (i == 7) {
            blocks.emplace_back();
            continue;
        }
        // Block 0 has 3000 + 100 + 3000 = 6100 bytes; block 11 has 46000, beyond the 32768 of
        // deflate's window.
        std::string block = shared + text(i == 11 ? 40000 : 100 + i * 50);
        shared = text(3000);
        blocks.push_back(block + shared);
    }
    const std::string last = "</sheetData>";
    std::string all;
    for (const std::string& block : blocks) all += block;
    all += last;

    auto deflateIn = [&](std::size_t batch) {
        sheet::ParallelDeflate deflate;
        std::string stream;
        const auto sink = [&](std::string_view bytes) { stream += bytes; };
        for (std::size_t first = 0; first < blocks.size(); first += batch) {
            // The last batch may be short: 40 blocks in batches of 3 make 13 full calls and one
            // with a single block.
            const std::size_t n = std::min(batch, blocks.size() - first);
            deflate.Add(
                n,
                [&](std::size_t i, bool tail, sheet::Text& buffer) {
                    const std::string_view block = blocks[first + i];
                    // `i` counts within the batch, hence first + i. When only the tail is asked
                    // for, up to 5000 bytes from the block's end are given, enough to include the
                    // 3000 shared ones; the minimum keeps substr in range for short and empty
                    // blocks.
                    buffer.Append(tail ? block.substr(block.size() - std::min<std::size_t>(block.size(), 5000))
                                       : block);
                },
                sink);
        }
        deflate.Finish(last, sink);
        // Size and Crc describe the text before compression, the closing piece given to Finish
        // included.
        EXPECT_EQ(deflate.Size(), all.size());
        EXPECT_EQ(deflate.Crc(), crc32_z(0, reinterpret_cast<const Bytef*>(all.data()), all.size()));
        return stream;
    };
    const std::string together = deflateIn(blocks.size());
    EXPECT_EQ(Inflated(together), all);
    // Batches of one put every block boundary between two Add calls, so the stream can match only
    // if priming carries over from call to call.
    for (const std::size_t batch : {1, 3, 16}) {
        SCOPED_TRACE(batch);
        EXPECT_EQ(deflateIn(batch), together);
    }
    // Primed blocks make less than blocks deflated alone would.
    std::string alone;
    // A new object for each block has nothing earlier to refer to, so the shared text is paid for
    // again every time.
    for (const std::string& block : blocks) {
        sheet::ParallelDeflate deflate;
        deflate.Finish(block, [&](std::string_view bytes) { alone += bytes; });
    }
    EXPECT_LT(together.size(), alone.size());
}

}  // namespace
