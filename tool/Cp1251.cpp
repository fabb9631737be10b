/*
 * Converts text between Windows-1251 and UTF-8 through two lookup tables. Both are filled from
 * CodeOf, so every byte survives the trip to UTF-8 and back. Each table is a function-local
 * static, built on first use and only read afterwards, which lets several threads convert at once.
 * Towards UTF-8 the work is done by WriteUtf8, for which AppendUtf8 provides the room; the way
 * back decodes one character at a time.
 */
#include "tool/Cp1251.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

namespace statement::cp1251 {
namespace {

// Code points of 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F.
constexpr std::uint16_t kHigh[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Byte 0xC0 gives U+0410 and 0xFF gives U+044F; between 0x80 and 0xBF the table decides, so 0xB9
// is entry 57, U+2116.
unsigned CodeOf(unsigned char byte) {
    if (byte < 0x80) return byte;
    if (byte >= 0xC0) return 0x410 + (byte - 0xC0);
    return kHigh[byte - 0x80];
}

// UTF-8 of every byte, packed little-end first into 32 bits, and its length.
struct Utf8Table {
    std::array<std::uint32_t, 256> bytes{};
    std::array<unsigned char, 256> size{};
};

const Utf8Table& Table() {
    static const Utf8Table table = [] {
        Utf8Table t;
        for (unsigned b = 0; b < 256; ++b) {
            const unsigned code = CodeOf(static_cast<unsigned char>(b));
            unsigned char u[4] = {};
            if (code < 0x80) {
                u[0] = static_cast<unsigned char>(code);
                t.size[b] = 1;
            } else if (code < 0x800) {
                // U+0410 becomes D0 90.
                u[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
                u[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
                t.size[b] = 2;
            } else {
                // U+2116 becomes E2 84 96, packed as 0x9684E2. Three bytes are enough, since
                // CodeOf gives nothing above U+2122.
                u[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
                u[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
                u[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
                t.size[b] = 3;
            }
            t.bytes[b] = u[0] | (u[1] << 8) | (u[2] << 16);
        }
        return t;
    }();
    return table;
}

}  // namespace

char* WriteUtf8(std::string_view text, char* out) {
    const Utf8Table& table = Table();
    const char* in = text.data();
    const char* const end = in + text.size();
    while (in != end) {
        // Eight ASCII bytes at a time where there are eight.
        if (end - in >= 8) {
            std::uint64_t word;
            std::memcpy(&word, in, 8);
            // The mask tests the top bit of all eight bytes at once. If one is set, a single byte
            // is converted below and the next eight are tried again.
            if ((word & 0x8080808080808080ull) == 0) {
                std::memcpy(out, in, 8);
                in += 8;
                out += 8;
                continue;
            }
        }
        const auto b = static_cast<unsigned char>(*in++);
        // Four bytes stored, the character's length kept: no branch per byte.
        std::uint32_t u = table.bytes[b];
        if constexpr (std::endian::native != std::endian::little)
            u = ((u & 0xFF) << 24) | ((u & 0xFF00) << 8) | ((u >> 8) & 0xFF00);
        // Up to three of the four bytes are surplus, and the next character overwrites them. After
        // the last one they may run past the text, which is why the caller must leave one byte
        // more than three per input byte.
        std::memcpy(out, &u, 4);
        out += table.size[b];
    }
    return out;
}

void AppendUtf8(std::string_view text, std::string& out) {
    const std::size_t at = out.size();
    // Grown to the worst case, then cut to what was written. `text` must not point into `out`,
    // whose storage may move here.
    out.resize(at + text.size() * 3 + 1);
    char* end = WriteUtf8(text, out.data() + at);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    AppendUtf8(text, out);
    return out;
}

std::string FromUtf8(std::string_view text) {
    std::string out;
    FromUtf8(text, out);
    return out;
}

void FromUtf8(std::string_view text, std::string& out) {
    // Every code point of the Basic Multilingual Plane to its byte, '?' where
    // the code page has none.
    static const auto reverse = [] {
        auto table = std::make_unique<std::array<char, 0x10000>>();
        table->fill('?');
        for (unsigned b = 0; b < 256; ++b) (*table)[CodeOf(static_cast<unsigned char>(b))] = static_cast<char>(b);
        return table;
    }();
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Continuation bytes and 0xC0 or 0xC1, which could only begin overlong forms, get length 0
        // and so count as malformed.
        std::size_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        unsigned code = length == 4 ? lead & 0x07u : length == 3 ? lead & 0x0Fu : lead & 0x1Fu;
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // D0 9A gives (0x10 << 6) | 0x1A = 0x41A, which the table turns into byte 0xCA.
            code = (code << 6) | (next & 0x3Fu);
        }
        if (!valid) {
            out.push_back('?');
            // Only one byte is skipped, so a good character right after a broken one is still
            // read.
            ++i;
            continue;
        }
        // A character beyond the table becomes a single '?', not one for each of its bytes.
        out.push_back(code < 0x10000 ? (*reverse)[code] : '?');
        i += length;
    }
}

}  // namespace statement::cp1251
