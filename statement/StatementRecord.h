#pragma once
// The statement file's record as the program holds it, and its 48 bytes on
// disk; Schema.h lays out the record.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "statement/Schema.h"

namespace statement {

struct TStatementRecord {
    static constexpr std::size_t kSize = kRecordSize;
    static constexpr std::size_t kNameSize = kNameField.size;

    std::int32_t Number = 0;
    std::uint8_t NameLength = 0;
    char Name[kNameSize] = {};
    std::int32_t Grade = 0;
    double Coefficient = 0;
    double Accrued = 0;
};

void EncodeRecord(const TStatementRecord& record, unsigned char* out);
TStatementRecord DecodeRecord(const unsigned char* in);

// True for a signalling NaN: the quiet bit (51) clear, a payload non-zero.
inline bool IsSignallingNaN(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const std::uint64_t exponent = (bits >> 52) & 0x7FF;
    const std::uint64_t payload = bits & ((1ull << 52) - 1);
    return exponent == 0x7FF && payload != 0 && (payload & (1ull << 51)) == 0;
}

}  // namespace statement
