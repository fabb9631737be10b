#pragma once
// The one Windows-1251 codec: the core keeps every text as Windows-1251
// bytes; the window (UTF-16) and the tool (UTF-8) convert at their edges
// through these functions. The byte 0x98, which Windows-1251 leaves
// unassigned, maps to U+0098 and back, so every byte survives a round trip.

#include <cstdint>
#include <string>
#include <string_view>

namespace statement::cp1251 {

namespace detail {
// Code points of 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F.
inline constexpr char16_t kHigh[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};
}  // namespace detail

// The code point of one byte.
constexpr char16_t CodeOf(unsigned char byte) {
    if (byte < 0x80) return byte;
    if (byte >= 0xC0) return static_cast<char16_t>(0x410 + (byte - 0xC0));
    return detail::kHigh[byte - 0x80];
}

// The byte of a code point, or -1 where Windows-1251 has none.
constexpr int ByteOf(char32_t code) {
    if (code < 0x80) return static_cast<int>(code);
    if (code >= 0x410 && code <= 0x44F) return static_cast<int>(code - 0x410 + 0xC0);
    for (int i = 0; i < 64; ++i)
        if (detail::kHigh[i] == code) return 0x80 + i;
    return -1;
}

// Writes the UTF-8 form of `text` at `out`, which must have room for three
// bytes per input byte and one more; returns the end.
char* WriteUtf8(std::string_view text, char* out);

// Appends the UTF-8 form of `text` to `out`.
void AppendUtf8(std::string_view text, std::string& out);
std::string ToUtf8(std::string_view text);

// The Windows-1251 form of UTF-8 `text`. A character Windows-1251 lacks
// becomes one '?'; so does each byte of a malformed sequence (a stray
// continuation byte, a truncated, overlong or surrogate form, a lead byte
// that starts no character).
std::string FromUtf8(std::string_view text);
// The same into `out`, replacing its text and keeping its storage.
void FromUtf8(std::string_view text, std::string& out);
// The same written at `out`, which must have room for text.size() bytes;
// returns the end.
char* FromUtf8(std::string_view text, char* out);

// The Windows-1251 byte of one UTF-16 code unit, '?' where there is none
// (a surrogate half among them).
char FromUtf16(char16_t unit);

}  // namespace statement::cp1251
