// The field writers of sheet/DelimitedFields.h: what each form quotes or
// escapes, and that the table reader (sheet/DelimitedText.h) gives every
// text back from each form.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/DelimitedFields.h"
#include "sheet/DelimitedText.h"
#include "statement/Cp1251.h"
#include "statement/Schema.h"

namespace {

using statement::cp1251::FromUtf8;
using statement::cp1251::ToUtf8;

using Writer = std::function<char*(std::string_view, char*)>;

// What `write` makes of a Windows-1251 text, given as UTF-8; the room past
// the field is checked to stay within FieldRoom.
std::string Field(const Writer& write, std::string_view text) {
    // The size passed is that of the Windows-1251 text, though the field is written as UTF-8, so
    // FieldRoom has to allow for the growth as well as for quotes and escapes. The eight bytes
    // beyond it are guards: one that no longer holds 0x7F shows an overrun.
    std::string room(sheet::FieldRoom(text.size()) + 8, '\x7F');
    const char* end = write(text, room.data());
    for (std::size_t i = sheet::FieldRoom(text.size()); i < room.size(); ++i)
        EXPECT_EQ(room[i], '\x7F') << "written past the field's room";
    return room.substr(0, static_cast<std::size_t>(end - room.data()));
}

// Binds the delimiter and the formula guard to the two-argument shape Field calls. The capture is
// by value, so the writer stays usable after this function returns.
Writer Csv(char delimiter, bool safe = false) {
    return [=](std::string_view text, char* out) { return sheet::WriteCsvField(text, delimiter, safe, out); };
}
const Writer kTsv = sheet::WriteTsvField;
const Writer kSpreadsheetTsv = sheet::WriteSpreadsheetTsvField;

// The expected field is UTF-8 too, since a writer re-encodes the text in the same pass that quotes
// or escapes it.
struct Case {
    const char* what;
    std::string text;  // UTF-8 of a Windows-1251 text
    std::string field;
};

void Check(const Writer& write, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Field(write, FromUtf8(c.text)), c.field);
    }
}

// A field is quoted as a whole and each quote inside it is doubled: a"b" becomes "a""b""". Without
// the guard a formula sign changes nothing, so =1+2 is written bare.
TEST(CsvField, QuotedWhereAReaderOrASpreadsheetWouldSplitOrTrimIt) {
    Check(Csv(';'), {
                        {"plain Cyrillic", "Ёлкин №5", "Ёлкин №5"},
                        {"empty", "", ""},
                        {"a blank inside", "x y", "x y"},
                        {"a formula as it is", "=1+2", "=1+2"},
                        {"a number-like text as it is", "0012345", "0012345"},
                        {"a quote", "\"quoted", "\"\"\"quoted\""},
                        {"quotes inside", "a\"b\"", "\"a\"\"b\"\"\""},
                        {"the delimiter", "a;b", "\"a;b\""},
                        // The import dialog splits at tab, "," and ";" whatever the file's delimiter.
                        {"a comma", "a,b", "\"a,b\""},
                        {"a decimal comma", "1,5", "\"1,5\""},
                        {"a tab inside", "a\tb", "\"a\tb\""},
                        {"a leading tab", "\tx", "\"\tx\""},
                        {"a trailing tab", "x\t", "\"x\t\""},
                        {"a leading blank", " x", "\" x\""},
                        {"a trailing blank", "x ", "\"x \""},
                        {"a line feed", "a\nb", "\"a\nb\""},
                        {"a carriage return", "a\rb", "\"a\rb\""},
                    });
    // Changing the delimiter to a comma does not free the semicolon, which still forces quotes.
    Check(Csv(','), {
                        {"a semicolon", "a;b", "\"a;b\""},
                        {"a decimal point", "1.5", "1.5"},
                    });
    // A delimiter outside the fixed set of tab, comma and semicolon is added to that set and
    // replaces none of them.
    Check(Csv('|'), {
                        {"another delimiter", "a|b", "\"a|b\""},
                        {"a comma still", "a,b", "\"a,b\""},
                    });
    // With the guard on, an apostrophe goes before a leading formula sign, tab or carriage return.
    // It lands inside the quotes when the field has them, and does not cause quoting itself: -x
    // becomes '-x, but ="a" becomes "'=""a""". The NUL case would catch a search that takes a
    // string's terminator for one of the signs.
    Check(Csv(';', true), {
                              {"=", "=1+2", "'=1+2"},
                              {"+", "+7", "'+7"},
                              {"-", "-x", "'-x"},
                              {"@", "@x", "'@x"},
                              {"a leading tab, quoted for the tab", "\tx", "\"'\tx\""},
                              {"a leading CR, quoted for the CR", "\rx", "\"'\rx\""},
                              {"a quote after the formula sign", "=\"a\"", "\"'=\"\"a\"\"\""},
                              {"a leading blank: no formula", " =x", "\" =x\""},
                              {"other texts untouched", "x=1", "x=1"},
                              {"a NUL is no formula", std::string(1, '\0'), std::string(1, '\0')},
                              {"empty", "", ""},
                          });
}

// Here a tab or line end is escaped and does not cause quoting; only a leading quote does. Both
// can meet in one field: a quote, a, tab, b is written as """a\tb" with the tab still escaped.
// Backslashes are doubled so that a text holding a backslash and a t is not read back as a tab.
TEST(TsvField, EscapesTheBytesACellCannotHoldAndQuotesALeadingQuote) {
    Check(kTsv, {
                    {"plain Cyrillic", "Ёлкин №5", "Ёлкин №5"},
                    {"a tab", "a\tb", "a\\tb"},
                    {"a line feed", "a\nb", "a\\nb"},
                    {"a carriage return", "a\rb", "a\\rb"},
                    {"a backslash", "a\\b", "a\\\\b"},
                    {"a backslash and t", "\\t", "\\\\t"},
                    {"twenty tabs", std::string(20, '\t'),
                     [] {
                         // Every tab grows to two characters, so the expected field is forty long.
                         std::string all;
                         for (int i = 0; i < 20; ++i) all += "\\t";
                         return all;
                     }()},
                    {"the last byte", "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ\\", "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ\\\\"},
                    {"other control bytes as they are", std::string("a\0\x0B\x0C", 4), std::string("a\0\x0B\x0C", 4)},
                    {"a leading quote", "\"=1+2\"", "\"\"\"=1+2\"\"\""},
                    {"a leading quote and a tab", "\"a\tb", "\"\"\"a\\tb\""},
                    {"quotes inside", "a\"b\"", "a\"b\""},
                    {"blanks", "  x  ", "  x  "},
                    {"a comma and a semicolon", "a,b;c", "a,b;c"},
                });
}

// Nothing is escaped, so a backslash followed by t stays those two characters, and a reader must
// take this form with escapes off. A quote matters only at the start: a"b is written bare.
TEST(SpreadsheetTsvField, QuotesATabALineEndOrALeadingQuoteAndEscapesNothing) {
    Check(kSpreadsheetTsv, {
                               {"plain", "Ёлкин №5", "Ёлкин №5"},
                               {"a backslash", "a\\tb", "a\\tb"},
                               {"a tab", "a\tb", "\"a\tb\""},
                               {"a line feed", "a\nb", "\"a\nb\""},
                               {"a carriage return", "a\rb", "\"a\rb\""},
                               {"a leading quote", "\"x\"", "\"\"\"x\"\"\""},
                               {"quotes inside", "a\"b", "a\"b"},
                               {"a comma and a semicolon", "a,b;c", "a,b;c"},
                           });
}

// Every byte the code page has maps as the one codec maps it.
TEST(Fields, EveryByteIsWrittenAsTheCodecWritesIt) {
    for (int b = 0; b < 256; ++b) {
        const std::string text(1, static_cast<char>(b));
        SCOPED_TRACE(b);
        const std::string utf8 = ToUtf8(text);
        // Looks at the byte of the current round. The sets are string views without their
        // terminator, so NUL counts as plain and is checked in all three forms.
        auto plainIn = [&](std::string_view special) { return special.find(text[0]) == std::string_view::npos; };
        if (plainIn("\t\n\r\\\"")) {
            EXPECT_EQ(Field(kTsv, text), utf8);
        }
        // The backslash is missing from this set because this form writes it unchanged.
        if (plainIn("\t\n\r\"")) {
            EXPECT_EQ(Field(kSpreadsheetTsv, text), utf8);
        }
        // The blank is listed because a text of one blank both starts and ends with it and so is
        // quoted. Byte 0xA0, the no-break space, is not listed and must come out unquoted.
        if (plainIn("\t\n\r\",; ")) {
            EXPECT_EQ(Field(Csv(';'), text), utf8);
        }
    }
}

// Texts of any bytes, the special ones often: each form's line of a row
// read back by the table reader gives every text back, and in CSV every
// field that holds a tab, a comma or a semicolon is inside quotes.
TEST(Fields, TheReaderGivesEveryTextBack) {
    // The fixed seed gives the same texts on every run, so a failing row can be reproduced.
    std::mt19937 random(24);
    const std::string special = "\t\n\r\\\",; '=";
    auto text = [&] {
        // Lengths run from 0 to 20, so empty fields turn up at the start, middle and end of rows.
        std::string t(random() % 21, '\0');
        for (char& c : t)
            c = random() % 3 == 0 ? special[random() % special.size()] : static_cast<char>(random() % 256);
        return t;
    };
    // `escapes` has to match the writer. Only kTsv writes backslash escapes; reading another form
    // with them on would turn a text's own backslash and t into a tab.
    const struct {
        const char* what;
        Writer write;
        char delimiter;
        bool escapes;
    } forms[] = {
        {"tsv", kTsv, '\t', true},
        {"spreadsheet tsv", kSpreadsheetTsv, '\t', false},
        {"csv ;", Csv(';'), ';', false},
        {"csv ,", Csv(','), ',', false},
    };
    std::string room;
    // These are views, so neither the line nor `room` may change between the split and the
    // comparisons below.
    std::vector<std::string_view> fields;
    for (const auto& form : forms) {
        SCOPED_TRACE(form.what);
        for (int row = 0; row < 3000; ++row) {
            std::vector<std::string> texts(statement::kColumnCount);
            std::string line;
            for (std::string& t : texts) {
                t = text();
                const std::string written = Field(form.write, t);
                // The tab forms are left out because they write a comma or semicolon without
                // quotes.
                if (form.delimiter != '\t' && written.find_first_of("\t,;") != std::string::npos) {
                    EXPECT_TRUE(written.starts_with('"') && written.ends_with('"')) << written;
                }
                // Comparing addresses finds the first field, so the delimiter goes only between
                // fields. No line end is added, and any line feed in the line belongs to a field.
                if (&t != &texts.front()) line += form.delimiter;
                line += written;
            }
            sheet::SplitFields(line, form.delimiter, form.escapes, room, fields);
            // The count is asserted before the loop indexes `fields`; with too few fields the loop
            // would read past the end. An ASSERT also leaves the test at the first bad row.
            ASSERT_EQ(fields.size(), texts.size()) << line;
            // The reader's fields are UTF-8, as written, so the original is converted before
            // comparing.
            for (std::size_t c = 0; c < texts.size(); ++c) ASSERT_EQ(fields[c], ToUtf8(texts[c])) << line;
        }
    }
}

}  // namespace
