#pragma once
// The statement file's record as the program holds it, and its 48 bytes on
// disk; Schema.h lays out the record.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "statement/Coding.h"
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

// Inline, so that the reader's and the writer's loops decode and encode
// without a call per record.
inline void EncodeRecord(const TStatementRecord& record, unsigned char* out) {
    using detail::PutFixed32;
    using detail::PutFixed64;
    std::memset(out, 0, kRecordSize);
    PutFixed32(out + kNumberField.offset, static_cast<std::uint32_t>(record.Number));
    const std::size_t length = record.NameLength > kNameField.size ? kNameField.size : record.NameLength;
    out[kNameLengthField.offset] = static_cast<unsigned char>(length);
    std::memcpy(out + kNameField.offset, record.Name, length);
    PutFixed32(out + kGradeField.offset, static_cast<std::uint32_t>(record.Grade));
    PutFixed64(out + kCoefficientField.offset, std::bit_cast<std::uint64_t>(record.Coefficient));
    PutFixed64(out + kAccruedField.offset, std::bit_cast<std::uint64_t>(record.Accrued));
}

inline TStatementRecord DecodeRecord(const unsigned char* in) {
    using detail::GetFixed32;
    using detail::GetFixed64;
    TStatementRecord record;
    record.Number = static_cast<std::int32_t>(GetFixed32(in + kNumberField.offset));
    record.NameLength = in[kNameLengthField.offset];
    std::memcpy(record.Name, in + kNameField.offset, kNameField.size);
    record.Grade = static_cast<std::int32_t>(GetFixed32(in + kGradeField.offset));
    record.Coefficient = std::bit_cast<double>(GetFixed64(in + kCoefficientField.offset));
    record.Accrued = std::bit_cast<double>(GetFixed64(in + kAccruedField.offset));
    return record;
}

// True for a signalling NaN: the quiet bit (51) clear, a payload non-zero.
inline bool IsSignallingNaN(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const std::uint64_t exponent = (bits >> 52) & 0x7FF;
    const std::uint64_t payload = bits & ((1ull << 52) - 1);
    return exponent == 0x7FF && payload != 0 && (payload & (1ull << 51)) == 0;
}

}  // namespace statement
