#pragma once
// The core's two byte codings, explicit so that nothing depends on how the
// compiler lays out a struct:
// - fixed-width little-endian integers, the numbers of the statement file's
//   records (Schema.h);
// - LEB128 varints, the lengths of the statement table's stored rows: seven
//   bits a byte, low bits first, the high bit set on every byte but the last.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace statement::detail {

// One move on a little-endian machine, as the getters below.
inline void PutFixed32(unsigned char* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
        return;
    }
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void PutFixed64(unsigned char* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
        return;
    }
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// One move on a little-endian machine, bytes assembled in order elsewhere.
inline std::uint32_t GetFixed32(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
inline std::uint64_t GetFixed64(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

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
