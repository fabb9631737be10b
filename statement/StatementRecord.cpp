/*
 * Converts a record between the program's struct and its 48 bytes on disk, field by field at the
 * offsets Schema.h gives, so the struct's own padding never reaches the file.
 */
#include "statement/StatementRecord.h"

#include <bit>
#include <cstring>

#include "statement/Coding.h"

namespace statement {

void EncodeRecord(const TStatementRecord& record, unsigned char* out) {
    using detail::PutFixed32;
    using detail::PutFixed64;
    // Bytes that no field fills, such as the tail of a short name, come out as zero instead of
    // whatever the buffer held.
    std::memset(out, 0, kRecordSize);
    PutFixed32(out + kNumberField.offset, static_cast<std::uint32_t>(record.Number));
    // A longer length is cut to the field's size, keeping the copy inside Name and its field.
    const std::size_t length = record.NameLength > kNameField.size ? kNameField.size : record.NameLength;
    out[kNameLengthField.offset] = static_cast<unsigned char>(length);
    std::memcpy(out + kNameField.offset, record.Name, length);
    PutFixed32(out + kGradeField.offset, static_cast<std::uint32_t>(record.Grade));
    PutFixed64(out + kCoefficientField.offset, std::bit_cast<std::uint64_t>(record.Coefficient));
    PutFixed64(out + kAccruedField.offset, std::bit_cast<std::uint64_t>(record.Accrued));
}

TStatementRecord DecodeRecord(const unsigned char* in) {
    using detail::GetFixed32;
    using detail::GetFixed64;
    TStatementRecord record;
    record.Number = static_cast<std::int32_t>(GetFixed32(in + kNumberField.offset));
    // Kept as stored, even when above the size of Name; only encoding clamps it.
    record.NameLength = in[kNameLengthField.offset];
    std::memcpy(record.Name, in + kNameField.offset, kNameField.size);
    record.Grade = static_cast<std::int32_t>(GetFixed32(in + kGradeField.offset));
    record.Coefficient = std::bit_cast<double>(GetFixed64(in + kCoefficientField.offset));
    record.Accrued = std::bit_cast<double>(GetFixed64(in + kAccruedField.offset));
    return record;
}

}  // namespace statement
