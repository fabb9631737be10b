/*
 * Checks the Windows-1251 codec against a written-out table, in both directions and at compile
 * time. AllBytes supplies the input and kUpperHalf the expected text for bytes 0x80 and up, while
 * the lower half must come out as plain ASCII. Input that has no Windows-1251 byte is expected to
 * turn into question marks, not to raise an error.
 */
#include "statement/Cp1251.h"

#include <gtest/gtest.h>

#include <string>

#include "statement/Text1251.h"

using namespace statement;

namespace {

// The upper half of the code page as UTF-8, byte 0x80 first; 0x98 is U+0098.
const std::string kUpperHalf =
    "ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏ"
    "ђ‘’“”•–—\u0098™љ›њќћџ"
    "\u00A0ЎўЈ¤Ґ¦§Ё©Є«¬\u00AD®Ї"
    "°±Ііґµ¶·ё№є»јЅѕї"
    "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
    "абвгдежзийклмнопрстуфхцчшщъыьэюя";

std::string AllBytes() {
    std::string bytes;
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end.
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

TEST(Cp1251, EveryByteToUtf8AndBack) {
    std::string ascii;
    for (int b = 0; b < 128; ++b) ascii.push_back(static_cast<char>(b));
    const std::string utf8 = cp1251::ToUtf8(AllBytes());
    EXPECT_EQ(utf8, ascii + kUpperHalf);
    EXPECT_EQ(cp1251::FromUtf8(utf8), AllBytes());
    // One byte at a time, too, past the eight-byte ASCII path.
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(cp1251::FromUtf8(cp1251::ToUtf8(one)), one) << b;
        EXPECT_EQ(cp1251::FromUtf16(cp1251::CodeOf(static_cast<unsigned char>(b))), one[0]) << b;
    }
}

TEST(Cp1251, CompileTimeTextsUseTheWholeTable) {
    // Being constexpr, the text is converted by the compiler; a character without a Windows-1251
    // byte would stop the build.
    constexpr Text1251 text{"Ђ€ЁёЇї№™ Жж"};
    EXPECT_EQ(text.view(), "\x80\x88\xA8\xB8\xAF\xBF\xB9\x99\x20\xC6\xE6");
}

TEST(Cp1251, MalformedAndForeignUtf8BecomesQuestionMarks) {
    const struct {
        const char* name;
        std::string utf8;
        std::string bytes;
    } cases[] = {
        {"stray continuation",
         "a\x80"
         "b",
         "a?b"},
        {"truncated at the end", "a\xD0", "a?"},
        {"truncated before ASCII",
         "\xE2\x82"
         "A",
         "??A"},
        {"overlong NUL", "\xC0\x80", "??"},
        {"overlong three-byte", "\xE0\x80\xAF", "???"},
        {"overlong four-byte", "\xF0\x82\x82\xAC", "????"},
        {"surrogate half", "\xED\xA0\x80", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"invalid lead bytes", "\xF8\xFF\xFE", "???"},
        {"outside the code page", "Zoë 漢 😀", "Zo? ? ?"},
        {"mixed", "Ж\xD0Ж", "\xC6?\xC6"},
    };
    for (const auto& c : cases) EXPECT_EQ(cp1251::FromUtf8(c.utf8), c.bytes) << c.name;
}

TEST(Cp1251, FromUtf16LacksSurrogatesAndForeignCharacters) {
    EXPECT_EQ(cp1251::FromUtf16(u'\xD83D'), '?');
    EXPECT_EQ(cp1251::FromUtf16(u'\x00E9'), '?');
    EXPECT_EQ(cp1251::FromUtf16(u'\x2116'), '\xB9');
}

}  // namespace
