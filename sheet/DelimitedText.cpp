#include "sheet/DelimitedText.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "statement/Cp1251.h"
#include "statement/Errors.h"
#include "statement/StatementFile.h"

namespace sheet {

using namespace statement;

namespace {

// Calls `at` with a pointer to each `c` in [p, end), in order, while it
// returns true. Lines and fields are short: a block of bytes compared at
// once beats a search a line or a field.
template <class At>
void EachByte(const char* p, const char* const end, char c, At&& at) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    for (; end - p >= 16; p += 16) {
        auto hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wanted)));
        for (; hits != 0; hits &= hits - 1)
            if (!at(p + std::countr_zero(hits))) return;
    }
    for (; p < end; ++p)
        if (*p == c && !at(p)) return;
#else
    while (p < end) {
        const auto* hit = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
        if (hit == nullptr || !at(hit)) return;
        p = hit + 1;
    }
#endif
}

}  // namespace

TableLines::TableLines(const std::string& path, const TableStyle& style)
    : path_(path), style_(style), delimiter_(style.delimiter) {
    fd_ = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw IoErrorOf(errno, path);
}
TableLines::~TableLines() {
    if (fd_ != STDIN_FILENO) ::close(fd_);
}

std::size_t TableLines::Fill(std::size_t first, std::size_t most) {
    first_ = first;
    // What the last window left untaken moves to the front.
    bytes_.erase(0, next_);
    for (Finder* finder : {&lf_, &cr_, &quote_, &backslash_}) {
        finder->at = finder->at != SIZE_MAX && finder->at >= next_ ? finder->at - next_ : SIZE_MAX;
        finder->scanned = finder->scanned >= next_ ? finder->scanned - next_ : 0;
    }
    next_ = 0;
    lines_.clear();
    while (lines_.size() < most) {
        Split(most);
        if (lines_.size() == most || (ended_ && next_ >= bytes_.size())) break;
        ReadMore();
    }
    return lines_.size();
}

void TableLines::DropFront(std::size_t count) {
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines_.size())));
}

void TableLines::Cells(std::size_t row, RecordCells& cells) const {
    cells.kinds.clear();
    SplitFields(Line(row), Delimiter(), style_.escapes, cells.room, cells.texts, IsPlain(row));
}

std::string TableLines::Where(const std::string& name, std::uint64_t line, std::size_t) const {
    return name + ":" + std::to_string(line);
}

bool TableLines::IsBlank(std::string_view record) const {
    bool quoted = false;
    for (const char c : record) {
        if (c == '"') {
            quoted = true;
        } else if (c != ' ' && c != '\t' && c != delimiter_ && !(delimiter_ == 0 && (c == ',' || c == ';'))) {
            return false;
        }
    }
    if (!quoted) return true;
    // Quotes and delimiters only: blank unless a field holds a quote ("""").
    std::string room;
    std::vector<std::string_view> fields;
    SplitFields(record, delimiter_ == 0 ? ',' : delimiter_, false, room, fields);
    for (const std::string_view field : fields)
        if (field.find_first_not_of(" \t,;") != std::string_view::npos) return false;
    return true;
}

void TableLines::ChooseDelimiter(std::string_view record) {
    // The more frequent of "," and ";" in the first record with two of
    // either: a header's names seldom hold them, a title line may.
    const auto commas = std::count(record.begin(), record.end(), ',');
    const auto semicolons = std::count(record.begin(), record.end(), ';');
    if (std::max(commas, semicolons) >= 2) delimiter_ = semicolons > commas ? ';' : ',';
}

inline void TableLines::Take(std::size_t begin, std::size_t end, std::uint64_t line, bool plain) {
    // Most records start with a byte that no blank record starts with.
    const char first = begin < end ? bytes_[begin] : ' ';
    const bool mayBeBlank = first == ' ' || first == '\t' || first == '"' || first == delimiter_ ||
                            (delimiter_ == 0 && (first == ',' || first == ';'));
    if (mayBeBlank && IsBlank(std::string_view(bytes_).substr(begin, end - begin))) return;
    if (delimiter_ == 0) ChooseDelimiter(std::string_view(bytes_).substr(begin, end - begin));
    lines_.push_back({begin, end, line, plain});
}

// The record at next_, which holds a quote: finds its end outside quotes.
// False when the bytes read end inside a quoted field or on a CR that may
// be half a CR LF; the scan then goes on from where it stopped.
bool TableLines::ScanQuoted(std::size_t& end, std::size_t& after, std::uint64_t& breaks) {
    const char* data = bytes_.data();
    const std::size_t size = bytes_.size();
    const auto delimits = [this](char c) {
        return c == delimiter_ || (delimiter_ == 0 && (c == ',' || c == ';' || c == '\t'));
    };
    QuoteScan& s = scan_;
    if (!s.active) s = {.active = true};
    std::size_t i = next_ + s.at;
    const auto stop = [&] {
        s.at = i - next_;
        return false;
    };
    for (;;) {
        if (s.inQuote) {
            // A quoted field: to the quote not doubled.
            for (;;) {
                if (i >= size) return stop();
                const char c = data[i];
                if (c == '"') {
                    if (i + 1 >= size && !ended_) return stop();
                    if (i + 1 < size && data[i + 1] == '"') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (c == '\r' && i + 1 >= size && !ended_) return stop();
                if (c == '\n' || (c == '\r' && !(i + 1 < size && data[i + 1] == '\n'))) ++s.breaks;
                ++i;
            }
            s.inQuote = false;
            s.fieldStart = false;
            if (i < size && !delimits(data[i]) && data[i] != '\n' && data[i] != '\r') {
                // Text after the closing quote: the field was never quoted
                // ("Рога" и копыта), and is read as it stands.
                i = next_ + s.open + 1;
                s.breaks = s.breaksBefore;
            }
            continue;
        }
        if (i >= size) break;
        const char c = data[i];
        if (s.fieldStart && c == '"') {
            s.inQuote = true;
            s.open = i - next_;
            s.breaksBefore = s.breaks;
            ++i;
            continue;
        }
        if (c == '\n' || c == '\r') {
            end = i;
            if (c == '\r') {
                if (i + 1 >= size && !ended_) return stop();
                after = i + (i + 1 < size && data[i + 1] == '\n' ? 2 : 1);
            } else {
                after = i + 1;
            }
            breaks = s.breaks + 1;
            s.active = false;
            return true;
        }
        s.fieldStart = delimits(c);
        ++i;
    }
    if (!ended_) return stop();
    end = after = size;
    breaks = s.breaks + 1;
    s.active = false;
    return true;
}

// Takes the records in what is read, up to `most`.
void TableLines::Split(std::size_t most) {
    const char* data = bytes_.data();
    const std::size_t size = bytes_.size();
    while (lines_.size() < most && next_ < size) {
        // The nearer of the next LF and the next CR; each is searched for
        // again only once passed, so plain LF text is one memchr a line.
        const std::size_t cr = Find(cr_, '\r', next_);
        const std::size_t quote = Find(quote_, '"', next_);
        const std::size_t backslash = style_.escapes ? Find(backslash_, '\\', next_) : SIZE_MAX;
        if (!scan_.active) {
            // Before the next CR, quote or backslash every line ends at an
            // LF and holds fields between delimiters only: a search a line.
            // The search starts at the next LF, found once only, so that a
            // long line is not searched again after every read.
            const std::size_t plain = std::min({cr, quote, backslash, size});
            if (const std::size_t lf = Find(lf_, '\n', next_); lf < plain) {
                bool full = lines_.size() == most;
                EachByte(data + lf, data + plain, '\n', [&](const char* hit) {
                    const auto end = static_cast<std::size_t>(hit - data);
                    Take(next_, end, lineNumber_++, true);
                    next_ = end + 1;
                    full = lines_.size() == most;
                    return !full;
                });
                // No LF lies between the last line taken and `plain`, unless
                // the window filled first.
                lf_ = full ? Finder{} : Finder{.at = SIZE_MAX, .scanned = plain};
            }
            if (lines_.size() == most || next_ >= size) return;
        }
        const std::size_t lf = Find(lf_, '\n', next_);
        std::size_t end = std::min({lf, cr, size});
        std::size_t after;
        std::uint64_t breaks = 1;
        if (quote < end || scan_.active) {
            if (!ScanQuoted(end, after, breaks)) {
                if (ended_) {
                    throw TableError(path_ + ":" + std::to_string(lineNumber_) +
                                     ": a quoted field is never closed (a \" missing)");
                }
                return;
            }
        } else if (end == size) {
            if (!ended_) return;
            after = size;
        } else if (data[end] == '\r') {
            // A CR at the very end may be the first half of a CR LF.
            if (end + 1 == size && !ended_) return;
            after = end + (end + 1 < size && data[end + 1] == '\n' ? 2 : 1);
        } else {
            after = end + 1;
        }
        Take(next_, end, lineNumber_, quote >= end && backslash >= end);
        lineNumber_ += breaks;
        next_ = after;
    }
}

ssize_t TableLines::ReadRaw(char* into, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd_, into, size);
    } while (n < 0 && errno == EINTR);
    // A folder in place of the table fails here: "File access denied".
    if (n < 0) throw IoErrorOf(errno, path_);
    if (n == 0) ended_ = true;
    return n;
}

namespace {

char* PutUtf8(char32_t code, char* out) {
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

}  // namespace

// Appends the UTF-8 form of `raw_`, keeping what ends part-way (half a
// UTF-16 unit or pair) for the next read.
void TableLines::Decode(const char* raw, std::size_t size) {
    raw_.append(raw, size);
    const std::size_t at = bytes_.size();
    if (encoding_ == TextEncoding::kCp1251) {
        bytes_.resize(at + 3 * raw_.size() + 1);
        char* end = cp1251::WriteUtf8(raw_, bytes_.data() + at);
        bytes_.resize(static_cast<std::size_t>(end - bytes_.data()));
        raw_.clear();
        return;
    }
    const bool little = encoding_ == TextEncoding::kUtf16Le;
    const auto* in = reinterpret_cast<const unsigned char*>(raw_.data());
    const std::size_t units = raw_.size() / 2;
    bytes_.resize(at + 3 * units + 1);
    char* out = bytes_.data() + at;
    std::size_t u = 0;
    const auto unit = [&](std::size_t k) -> char16_t {
        return static_cast<char16_t>(little ? in[2 * k] | (in[2 * k + 1] << 8) : (in[2 * k] << 8) | in[2 * k + 1]);
    };
    for (; u < units; ++u) {
        const char16_t a = unit(u);
        if (a >= 0xD800 && a < 0xDC00) {
            if (u + 1 >= units) {
                if (!ended_) break;  // its second half comes with the next read
                *out++ = static_cast<char>(0xFF);
                continue;
            }
            const char16_t b = unit(u + 1);
            if (b >= 0xDC00 && b < 0xE000) {
                out = PutUtf8(0x10000 + ((static_cast<char32_t>(a) - 0xD800) << 10) + (b - 0xDC00), out);
                ++u;
                continue;
            }
        }
        // A lone surrogate half becomes a byte no UTF-8 holds, which the
        // row check refuses.
        if (a >= 0xD800 && a < 0xE000) {
            *out++ = static_cast<char>(0xFF);
        } else {
            out = PutUtf8(a, out);
        }
    }
    bytes_.resize(static_cast<std::size_t>(out - bytes_.data()));
    raw_.erase(0, 2 * u);
    if (ended_ && !raw_.empty()) {
        bytes_.push_back(static_cast<char>(0xFF));  // an odd last byte
        raw_.clear();
    }
}

void TableLines::ReadMore() {
    // Reads grow from 64 KiB to 256 KiB: a small table is not padded out to
    // a large read, and what a read brings is still in the core's cache when
    // its lines are looked for.
    const std::size_t kRead = readSize_;
    readSize_ = std::min<std::size_t>(readSize_ * 2, 1u << 18);
    try {
        if (!started_) {
            // The BOM decides the encoding; without one, UTF-8 or as asked.
            started_ = true;
            std::string head(kRead, '\0');
            std::size_t got = 0;
            while (got < 3 && !ended_) got += static_cast<std::size_t>(ReadRaw(head.data() + got, kRead - got));
            head.resize(got);
            const std::string name = path_ == "-" ? "standard input" : path_;
            if (head.starts_with("PK\x03\x04"))
                throw TableError(name +
                                 ": this is a zip file, as workbooks are, not a text table: --format xlsx or "
                                 "--format ods reads it");
            if (head.starts_with("\xD0\xCF\x11\xE0"))
                throw TableError(name +
                                 ": this is a workbook of the old binary kind (.xls), which import does not "
                                 "read: save it as .xlsx or .ods");
            std::size_t skip = 0;
            if (head.starts_with("\xEF\xBB\xBF")) {
                skip = 3;
            } else if (head.starts_with("\xFF\xFE")) {
                encoding_ = TextEncoding::kUtf16Le;
                skip = 2;
            } else if (head.starts_with("\xFE\xFF")) {
                encoding_ = TextEncoding::kUtf16Be;
                skip = 2;
            } else if (style_.cp1251) {
                encoding_ = TextEncoding::kCp1251;
            }
            if (encoding_ == TextEncoding::kUtf8) {
                bytes_.append(head, skip);
            } else {
                Decode(head.data() + skip, head.size() - skip);
            }
        } else if (encoding_ == TextEncoding::kUtf8) {
            const std::size_t at = bytes_.size();
            bytes_.resize(at + kRead);
            const ssize_t n = [&] {
                try {
                    return ReadRaw(bytes_.data() + at, kRead);
                } catch (...) {
                    bytes_.resize(at);
                    throw;
                }
            }();
            bytes_.resize(at + static_cast<std::size_t>(n));
        } else {
            std::string chunk(kRead, '\0');
            const ssize_t n = ReadRaw(chunk.data(), kRead);
            Decode(chunk.data(), static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError();
    } catch (const std::length_error&) {
        throw OutOfMemoryError();
    }
}

// The byte a TSV escape "\\x" stands for, or 0 where `x` makes none.
inline char EscapedByte(char x) {
    return x == 't' ? '\t' : x == 'n' ? '\n' : x == 'r' ? '\r' : x == '\\' ? '\\' : 0;
}

void SplitFields(std::string_view record, char delimiter, bool escapes, std::string& room,
                 std::vector<std::string_view>& fields, bool plain) {
    fields.clear();
    const std::size_t size = record.size();
    if (plain || (std::memchr(record.data(), '"', size) == nullptr &&
                  (!escapes || std::memchr(record.data(), '\\', size) == nullptr))) {
        // Most records: views between the delimiters.
        const char* from = record.data();
        const char* const end = from + size;
        EachByte(from, end, delimiter, [&](const char* hit) {
            fields.emplace_back(from, static_cast<std::size_t>(hit - from));
            from = hit + 1;
            return true;
        });
        fields.emplace_back(from, static_cast<std::size_t>(end - from));
        return;
    }
    if (room.size() < size) room.resize(size);
    char* out = room.data();
    std::size_t i = 0;
    for (;;) {
        bool quoted = false;
        if (i < size && record[i] == '"') {
            // Quoted: "" is one quote. A field with text after its closing
            // quote was never quoted, and is read as it stands below.
            char* const begin = out;
            std::size_t k = i + 1;
            bool closed = false;
            while (k < size) {
                if (record[k] == '"') {
                    if (k + 1 < size && record[k + 1] == '"') {
                        *out++ = '"';
                        k += 2;
                        continue;
                    }
                    ++k;
                    closed = true;
                    break;
                }
                char c = record[k++];
                if (escapes && c == '\\' && k < size) {
                    const char meant = EscapedByte(record[k]);
                    if (meant != 0) {
                        c = meant;
                        ++k;
                    }
                }
                *out++ = c;
            }
            if (closed && (k >= size || record[k] == delimiter)) {
                quoted = true;
                i = k;
                fields.emplace_back(begin, static_cast<std::size_t>(out - begin));
            } else {
                out = begin;
            }
        }
        if (!quoted) {
            // Fields are short: a plain loop beats a call a field.
            std::size_t end = i;
            bool escaped = false;
            for (; end < size && record[end] != delimiter; ++end) escaped = escaped || record[end] == '\\';
            const std::string_view plain = record.substr(i, end - i);
            if (!escapes || !escaped) {
                fields.push_back(plain);
            } else {
                char* const begin = out;
                for (std::size_t k = 0; k < plain.size(); ++k) {
                    char c = plain[k];
                    if (c == '\\' && k + 1 < plain.size()) {
                        const char meant = EscapedByte(plain[k + 1]);
                        if (meant != 0) {
                            c = meant;
                            ++k;
                        }
                    }
                    *out++ = c;
                }
                fields.emplace_back(begin, static_cast<std::size_t>(out - begin));
            }
            i = end;
        }
        if (i >= size) break;
        ++i;  // the delimiter
        if (i == size) {
            fields.emplace_back();  // a last, empty field after the delimiter
            break;
        }
    }
}

}  // namespace sheet
