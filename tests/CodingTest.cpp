// The core's byte codings: exact bytes at the boundaries, and back.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "statement/Coding.h"

using namespace statement;

namespace {

// The expected bytes can be plain literals only because none of them is zero; a literal compared
// with a string is read up to its first NUL.
TEST(FixedWidth, LeastSignificantByteFirstAndBack) {
    unsigned char four[4];
    detail::PutFixed32(four, 0x12345678u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(four), 4), "\x78\x56\x34\x12");
    EXPECT_EQ(detail::GetFixed32(four), 0x12345678u);
    // The cast wraps -2 to 0xFFFFFFFE, so FE comes first, and casting the value read back gives -2
    // again.
    detail::PutFixed32(four, static_cast<std::uint32_t>(-2));  // an int32 as the file holds it
    EXPECT_EQ(std::string(reinterpret_cast<char*>(four), 4), "\xFE\xFF\xFF\xFF");
    EXPECT_EQ(static_cast<std::int32_t>(detail::GetFixed32(four)), -2);

    unsigned char eight[8];
    detail::PutFixed64(eight, 0x0102030405060708ull);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(eight), 8), "\x08\x07\x06\x05\x04\x03\x02\x01");
    EXPECT_EQ(detail::GetFixed64(eight), 0x0102030405060708ull);
    detail::PutFixed64(eight, UINT64_MAX);
    EXPECT_EQ(detail::GetFixed64(eight), UINT64_MAX);
}

// 300 shows the coding: its low seven bits, 0x2C, get the high bit and become AC, and 300 >> 7
// leaves 02. UINT32_MAX needs five bytes, four of them carrying 28 bits and the last the remaining
// 0x0F.
TEST(Varint, SizesAndBytesAtEveryLengthBoundary) {
    const struct {
        std::uint32_t value;
        std::string bytes;
    } cases[] = {
        {0, std::string(1, '\0')},
        {1, "\x01"},
        {127, "\x7F"},
        {128, "\x80\x01"},
        {300, "\xAC\x02"},
        {16383, "\xFF\x7F"},
        {16384, std::string("\x80\x80\x01", 3)},
        {UINT32_MAX, "\xFF\xFF\xFF\xFF\x0F"},
    };
    for (const auto& c : cases) {
        char buffer[8] = {};
        char* end = detail::PutVarint(buffer, c.value);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(end - buffer)), c.bytes) << c.value;
        EXPECT_EQ(detail::VarintSize(c.value), c.bytes.size()) << c.value;
        // Starts at a value other than 0, so a reader that stored nothing would fail the zero
        // case.
        std::uint32_t back = 1;
        EXPECT_EQ(detail::GetVarint(buffer, back), end) << c.value;
        EXPECT_EQ(back, c.value);
    }
}

}  // namespace
