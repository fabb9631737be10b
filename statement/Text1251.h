#pragma once
// Compile-time Windows-1251 literals for the program's own texts.
//
// The core keeps every text as Windows-1251 bytes, but its sources are UTF-8.
// Text1251 re-encodes a UTF-8 literal while compiling, so the core carries its
// messages and headers in the form the tables and the file hold them.

#include <cstddef>
#include <string_view>

#include "statement/Cp1251.h"

namespace statement {

template <std::size_t N>
struct Text1251 {
    char bytes[N] = {};
    std::size_t size = 0;

    consteval Text1251(const char (&utf8)[N]) {
        for (std::size_t i = 0; i + 1 < N;) {
            const auto lead = static_cast<unsigned char>(utf8[i]);
            if (lead < 0x80) {
                bytes[size++] = static_cast<char>(lead);
                ++i;
                continue;
            }
            unsigned code = 0;
            if ((lead & 0xE0) == 0xC0) {
                code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
                i += 2;
            } else if ((lead & 0xF0) == 0xE0) {
                code = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                       (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
                i += 3;
            } else {
                throw "four-byte characters do not occur in the program's texts";
            }
            const int byte = cp1251::ByteOf(code);
            if (byte < 0) throw "character outside Windows-1251";
            bytes[size++] = static_cast<char>(byte);
        }
    }

    constexpr operator std::string_view() const { return {bytes, size}; }
    constexpr std::string_view view() const { return {bytes, size}; }
};

}  // namespace statement
