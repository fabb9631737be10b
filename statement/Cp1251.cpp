#include "statement/Cp1251.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

namespace statement::cp1251 {
namespace {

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
                u[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
                u[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
                t.size[b] = 2;
            } else {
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

// Every code point of the Basic Multilingual Plane to its byte, '?' where
// the code page has none.
const std::array<char, 0x10000>& Reverse() {
    static const auto table = [] {
        auto t = std::make_unique<std::array<char, 0x10000>>();
        t->fill('?');
        for (unsigned b = 0; b < 256; ++b) (*t)[CodeOf(static_cast<unsigned char>(b))] = static_cast<char>(b);
        return t;
    }();
    return *table;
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
        std::memcpy(out, &u, 4);
        out += table.size[b];
    }
    return out;
}

void AppendUtf8(std::string_view text, std::string& out) {
    const std::size_t at = out.size();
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

char* FromUtf8(std::string_view text, char* out) {
    const std::array<char, 0x10000>& reverse = Reverse();
    const char* in = text.data();
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const auto lead = static_cast<unsigned char>(in[i]);
        if (lead < 0x80) {
            // Eight ASCII bytes at a time where there are eight; looked for
            // only at an ASCII byte, so that Cyrillic text pays nothing for it.
            std::uint64_t word;
            if (n - i >= 8 && (std::memcpy(&word, in + i, 8), (word & 0x8080808080808080ull) == 0)) {
                std::memcpy(out, in + i, 8);
                out += 8;
                i += 8;
                continue;
            }
            *out++ = static_cast<char>(lead);
            ++i;
            continue;
        }
        // Two bytes, the form of every Cyrillic letter: straight to the table.
        if (lead >= 0xC2 && lead < 0xE0 && i + 1 < n && (static_cast<unsigned char>(in[i + 1]) & 0xC0) == 0x80) {
            *out++ = reverse[((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(in[i + 1]) & 0x3Fu)];
            i += 2;
            continue;
        }
        const std::size_t length = lead >= 0xF0 && lead < 0xF5   ? 4
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xC2 && lead < 0xE0 ? 2
                                                                 : 0;
        unsigned code = length == 4 ? lead & 0x07u : length == 3 ? lead & 0x0Fu : lead & 0x1Fu;
        bool valid = length != 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(in[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        // The shortest form only, and no surrogate halves.
        constexpr unsigned kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= kLeast[length] && (code < 0xD800 || code > 0xDFFF) && code <= 0x10FFFF;
        if (!valid) {
            *out++ = '?';
            ++i;
            continue;
        }
        *out++ = code < 0x10000 ? reverse[code] : '?';
        i += length;
    }
    return out;
}

void FromUtf8(std::string_view text, std::string& out) {
    out.resize(text.size());  // never more bytes than the UTF-8 form has
    out.resize(static_cast<std::size_t>(FromUtf8(text, out.data()) - out.data()));
}

char FromUtf16(char16_t unit) {
    return Reverse()[unit];
}

}  // namespace statement::cp1251
