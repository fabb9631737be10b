#pragma once
// A column's value in a record's bytes, found through the schema's fields
// (Schema.h), for the fuzz targets' oracles: they build rows and records
// column by column as each column's kind says, apart from the record codec
// they check, so that a new column needs no line of theirs.

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "statement/Coding.h"
#include "statement/Schema.h"

namespace fuzzing {

// The fields of `column` in record order: one for a number, two for a name
// (its length byte, then its bytes).
struct ColumnFields {
    const statement::RecordField* first = nullptr;
    const statement::RecordField* second = nullptr;
};

inline ColumnFields FieldsOf(statement::Column column) {
    ColumnFields fields;
    for (const statement::RecordField& field : statement::kRecordFields) {
        if (field.column != column) continue;
        (fields.first == nullptr ? fields.first : fields.second) = &field;
    }
    const bool name = statement::kColumns[column].kind == statement::TextKind::kName;
    if (fields.first == nullptr || (fields.second != nullptr) != name) std::abort();
    return fields;
}

inline const statement::RecordField& NumberField(statement::Column column, std::size_t size) {
    const statement::RecordField& field = *FieldsOf(column).first;
    if (field.size != size) std::abort();
    return field;
}

inline std::int32_t IntegerAt(const unsigned char* record, statement::Column column) {
    return static_cast<std::int32_t>(statement::detail::GetFixed32(record + NumberField(column, 4).offset));
}

inline double RealAt(const unsigned char* record, statement::Column column) {
    return std::bit_cast<double>(statement::detail::GetFixed64(record + NumberField(column, 8).offset));
}

// The name's bytes: as many as its length byte says, at most the field's.
inline std::string_view NameAt(const unsigned char* record, statement::Column column) {
    const ColumnFields fields = FieldsOf(column);
    const std::size_t length = record[fields.first->offset];
    return {reinterpret_cast<const char*>(record + fields.second->offset),
            length < fields.second->size ? length : fields.second->size};
}

inline void PutInteger(unsigned char* record, statement::Column column, std::int32_t value) {
    statement::detail::PutFixed32(record + NumberField(column, 4).offset, static_cast<std::uint32_t>(value));
}

inline void PutReal(unsigned char* record, statement::Column column, double value) {
    statement::detail::PutFixed64(record + NumberField(column, 8).offset, std::bit_cast<std::uint64_t>(value));
}

// The name cut to its field, its length byte set.
inline void PutName(unsigned char* record, statement::Column column, std::string_view name) {
    const ColumnFields fields = FieldsOf(column);
    const std::size_t length = name.size() < fields.second->size ? name.size() : fields.second->size;
    record[fields.first->offset] = static_cast<unsigned char>(length);
    std::memcpy(record + fields.second->offset, name.data(), length);
}

}  // namespace fuzzing
