// The quick readings of the common table cell against the full rules they
// stand in for: plain digits read by SheetInteger, SheetReal and
// SettlesDecimal without the spreadsheet forms; the lines and fields of a
// plain stretch of text found a block of bytes at a time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet/DelimitedText.h"
#include "sheet/SheetNumber.h"
#include "statement/NumberText.h"

namespace {

using sheet::LoneGroup;
using sheet::SheetOutcome;

// Separators as --separator may give them: the usual two, and bytes that
// are also a sign, a digit, an exponent's letter or a blank.
constexpr char kSeparators[] = {'.', ',', '-', '+', 'e', '5', ' '};

// Every text of up to four bytes over the bytes the readings tell apart,
// and digit strings about the lengths where a reading changes (nine digits
// for a whole number, eighteen for the short real form), whole and with a
// separator at each place.
std::vector<std::string> Texts(char decimal) {
    std::vector<std::string> texts{""};
    const std::string bytes = std::string("09.,-+e ") + decimal;
    for (std::size_t from = 0, length = 1; length <= 4; ++length) {
        const std::size_t to = texts.size();
        for (std::size_t i = from; i < to; ++i)
            for (const char c : bytes) texts.push_back(texts[i] + c);
        from = to;
    }
    for (std::size_t length = 1; length <= 24; ++length) {
        for (const std::string& digits :
             {std::string(length, '9'), "1" + std::string(length - 1, '0'), std::string(length - 1, '0') + "7"}) {
            texts.push_back(digits);
            for (std::size_t at = 0; at <= length; ++at)
                texts.push_back(digits.substr(0, at) + decimal + digits.substr(at));
        }
    }
    for (const char* text : {"2147483647", "2147483648", "999999999", "1000000000", "000000001"}) texts.push_back(text);
    return texts;
}

bool SameReal(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

TEST(PlainCells, ReadAsTheFullRulesRead) {
    const char before = statement::DecimalSeparator();
    for (const char decimal : kSeparators) {
        statement::SetDecimalSeparator(decimal);
        for (const std::string& text : Texts(decimal)) {
            SCOPED_TRACE("\"" + text + "\" with separator '" + decimal + "'");
            EXPECT_EQ(sheet::SettlesDecimal(text, decimal), sheet::detail::SettlesDecimalFull(text, decimal));
            for (const LoneGroup lone : {LoneGroup::kAsk, LoneGroup::kGrouping}) {
                std::int32_t quick = -1, full = -1;
                const SheetOutcome integer = sheet::SheetInteger(text, decimal, quick, lone);
                ASSERT_EQ(integer, sheet::detail::SheetIntegerFull(text, decimal, full, lone));
                if (integer == SheetOutcome::kOk || integer == SheetOutcome::kAmbiguous) {
                    EXPECT_EQ(quick, full);
                }
                double quickReal = -1, fullReal = -1;
                const SheetOutcome real = sheet::SheetReal(text, decimal, quickReal, lone);
                ASSERT_EQ(real, sheet::detail::SheetRealFull(text, decimal, fullReal, lone));
                if (real == SheetOutcome::kOk || real == SheetOutcome::kAmbiguous) {
                    EXPECT_TRUE(SameReal(quickReal, fullReal)) << quickReal << " against " << fullReal;
                }
            }
        }
    }
    statement::SetDecimalSeparator(before);
}

// The fields of `record` split one delimiter at a time.
std::vector<std::string_view> FieldsOneByOne(std::string_view record, char delimiter) {
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    for (std::size_t i = 0; i < record.size(); ++i)
        if (record[i] == delimiter) {
            fields.push_back(record.substr(from, i - from));
            from = i + 1;
        }
    fields.push_back(record.substr(from));
    return fields;
}

// Records about the block's edges, with delimiters every `step` bytes from
// `first` on, among Cyrillic letters (bytes with the high bit set).
TEST(PlainCells, FieldsAreThoseBetweenTheDelimiters) {
    std::string room;
    std::vector<std::string_view> fields;
    for (const char delimiter : {'\t', ',', ';'}) {
        for (std::size_t size = 0; size <= 50; ++size)
            for (std::size_t step = 1; step <= 17; ++step)
                for (std::size_t first = 0; first < step && first < 17; ++first) {
                    std::string record;
                    for (std::size_t i = 0; i < size; ++i)
                        record += i >= first && (i - first) % step == 0 ? delimiter : "Жx"[i % 2];
                    sheet::SplitFields(record, delimiter, true, room, fields, true);
                    ASSERT_EQ(fields, FieldsOneByOne(record, delimiter))
                        << "size " << size << ", a delimiter every " << step << " from " << first;
                }
    }
}

// A table of lines about the block's edges, some blank, read in windows of
// several sizes: every line that is not blank, with its line number, and
// the plain ones before a CR and a quote as well as after.
TEST(PlainCells, LinesOfAPlainStretchAreEveryLine) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/plain-lines-XXXXXX";
    const int fd = ::mkstemp(path.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::vector<std::pair<std::string, std::uint64_t>> expected;
    std::string text;
    std::uint64_t line = 1;
    const auto add = [&](const std::string& record, const char* end, bool blank) {
        text += record + end;
        if (!blank) expected.emplace_back(record, line);
        ++line;
    };
    for (int round = 0; round < 3; ++round) {
        for (std::size_t size = 1; size <= 40; ++size) {
            add(std::string(size, "a1\tЖ"[size % 4]).replace(0, 1, "n"), "\n", false);
            if (size % 7 == 0) add("", "\n", true);
            if (size % 11 == 0) add("\t \t", "\n", true);
        }
        // The stretch ends at a CR LF, then at a quote.
        add("cr\tlf", "\r\n", false);
        add("\"q\"\tx", "\n", false);
    }
    add("last\tline", "", false);
    {
        std::ofstream file(path, std::ios::binary);
        file << text;
    }
    for (const std::size_t window : {1, 2, 3, 7, 16, 1000}) {
        SCOPED_TRACE("windows of " + std::to_string(window));
        sheet::TableLines lines(path, {});
        std::vector<std::pair<std::string, std::uint64_t>> read;
        for (std::size_t first = 0, count; (count = lines.Fill(first, window)) != 0; first += count) {
            ASSERT_LE(count, window);
            for (std::size_t i = first; i < first + count; ++i)
                read.emplace_back(std::string(lines.Line(i)), lines.LineNumber(i));
        }
        EXPECT_EQ(read, expected);
    }
    ::unlink(path.c_str());
}

}  // namespace
