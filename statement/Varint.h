#pragma once
// LEB128 varints, the lengths of the statement table's records: seven bits a
// byte, low bits first, the high bit set on every byte but the last.

#include <cstddef>
#include <cstdint>

namespace statement::detail {

inline std::size_t VarintSize(std::uint32_t v) {
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Writes `v` at `p` and returns the end.
inline char* PutVarint(char* p, std::uint32_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}

// Reads the varint at `p` into `v` and returns its end.
inline const char* GetVarint(const char* p, std::uint32_t& v) {
    std::uint32_t result = 0;
    int shift = 0;
    for (;;) {
        const auto byte = static_cast<unsigned char>(*p++);
        result |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
        if (byte < 0x80) break;
        shift += 7;
    }
    v = result;
    return p;
}

}  // namespace statement::detail
