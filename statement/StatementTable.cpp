#include "statement/StatementTable.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "statement/Errors.h"

namespace statement {
namespace {

// Record layout in the arena, all lengths as LEB128 varints:
//   capacity | length0 .. length4 | text0 .. text4 | slack up to capacity
// `capacity` counts the whole record, its own varint included.

std::size_t VarintSize(std::uint32_t v) {
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

char* PutVarint(char* p, std::uint32_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}

const char* GetVarint(const char* p, std::uint32_t& v) {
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

constexpr std::size_t kArenaLimit = UINT32_MAX - 1;

}  // namespace

StatementTable::~StatementTable() { std::free(arena_); }

void StatementTable::SetRowCount(int count) {
    if (count < 1) count = 1;
    if (static_cast<std::size_t>(count) < rows_.size()) {
        for (auto it = rows_.begin() + count; it != rows_.end(); ++it) Release(*it);
        rows_.resize(static_cast<std::size_t>(count));
        CompactIfWasteful();
    }
    rowCount_ = count;
}

StatementTable::Record StatementTable::Decode(std::uint32_t offset) const {
    Record r{};
    const char* p = GetVarint(arena_ + offset, r.capacity);
    for (auto& length : r.length) p = GetVarint(p, length);
    for (int c = 0; c < kColumnCount; ++c) {
        r.text[c] = p;
        p += r.length[c];
    }
    return r;
}

StatementTable::Row StatementTable::RowCells(int row) const {
    Row cells{};
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() || rows_[row] == kNoRecord)
        return cells;
    const Record r = Decode(rows_[row]);
    for (int c = 0; c < kColumnCount; ++c) cells[c] = {r.text[c], r.length[c]};
    return cells;
}

std::string_view StatementTable::Cell(int column, int row) const {
    if (column < 0 || column >= kColumnCount) return {};
    return RowCells(row)[column];
}

void StatementTable::SetCell(int column, int row, std::string_view text) {
    if (row < 0) throw ListError(row);
    if (column < 0 || column >= kColumnCount) throw ListError(column);
    if (static_cast<std::size_t>(row) < rows_.size() && rows_[row] != kNoRecord && RewriteInPlace(column, row, text))
        return;
    Row cells = RowCells(row);
    cells[column] = text;
    Store(row, cells);
}

bool StatementTable::RewriteInPlace(int column, int row, std::string_view text) {
    // Without moving the other texts: a text of the same length anywhere,
    // or any text in the last column that still fits the record.
    const std::uint32_t offset = rows_[row];
    const Record r = Decode(offset);
    const auto old = r.length[column];
    if (text.size() != old) {
        if (column != kColumnCount - 1 || VarintSize(static_cast<std::uint32_t>(text.size())) != VarintSize(old))
            return false;
        const std::size_t end = static_cast<std::size_t>(r.text[column] - (arena_ + offset)) + text.size();
        if (end > r.capacity) return false;
        // The lengths sit right after the capacity, the last one just before
        // the first text.
        char* lengthAt = const_cast<char*>(r.text[0]) - VarintSize(old);
        PutVarint(lengthAt, static_cast<std::uint32_t>(text.size()));
    }
    if (!text.empty()) std::memmove(const_cast<char*>(r.text[column]), text.data(), text.size());
    return true;
}

void StatementTable::SetRow(int row, const Row& cells) {
    if (row < 0) throw ListError(row);
    Store(row, cells);
}

void StatementTable::CopyRow(int row, const StatementTable& from, int fromRow) {
    if (row < 0) throw ListError(row);
    Store(row, from.RowCells(fromRow));
}

void StatementTable::Store(int row, const Row& cells) {
    std::size_t textBytes = 0;
    std::size_t header = 0;
    bool inside = false;
    for (const auto& cell : cells) {
        if (cell.size() > kArenaLimit) throw std::length_error("cell text too long");
        textBytes += cell.size();
        header += VarintSize(static_cast<std::uint32_t>(cell.size()));
        inside = inside || (arena_ != nullptr && cell.data() >= arena_ && cell.data() < arena_ + capacity_);
    }
    const std::size_t body = header + textBytes;
    auto encode = [&cells](char* p) {
        for (const auto& cell : cells) p = PutVarint(p, static_cast<std::uint32_t>(cell.size()));
        for (const auto& cell : cells) {
            if (!cell.empty()) std::memcpy(p, cell.data(), cell.size());
            p += cell.size();
        }
    };
    // Texts from this very arena are built aside first: the arena may move.
    const char* built = nullptr;
    if (inside) {
        scratch_.resize(body);
        encode(scratch_.data());
        built = scratch_.data();
    }

    if (static_cast<std::size_t>(row) == rows_.size()) {
        rows_.push_back(kNoRecord);
    } else if (static_cast<std::size_t>(row) > rows_.size()) {
        rows_.resize(static_cast<std::size_t>(row) + 1, kNoRecord);
    }
    std::uint32_t& offset = rows_[row];
    if (offset != kNoRecord) {
        std::uint32_t capacity = 0;
        char* afterCapacity = const_cast<char*>(GetVarint(arena_ + offset, capacity));
        const auto capacitySize = static_cast<std::size_t>(afterCapacity - (arena_ + offset));
        if (capacitySize + body <= capacity) {
            if (built != nullptr) {
                std::memcpy(afterCapacity, built, body);
            } else {
                encode(afterCapacity);
            }
            return;
        }
        Release(offset);
    }
    // A little slack lets a cell grow in place: processing rewrites the
    // accrued amount of every row, and typing rewrites a cell per keystroke.
    const std::size_t slack = 8 + body / 4;
    std::size_t capacity = body + slack + 1;
    capacity += VarintSize(static_cast<std::uint32_t>(capacity)) - 1;
    const std::uint32_t at = Append(capacity);
    char* q = PutVarint(arena_ + at, static_cast<std::uint32_t>(capacity));
    if (built != nullptr) {
        std::memcpy(q, built, body);
    } else {
        encode(q);
    }
    rows_[row] = at;
}

void StatementTable::Release(std::uint32_t& offset) {
    if (offset == kNoRecord) return;
    std::uint32_t capacity = 0;
    GetVarint(arena_ + offset, capacity);
    garbage_ += capacity;
    offset = kNoRecord;
}

std::uint32_t StatementTable::Append(std::size_t bytes) {
    if (size_ + bytes > capacity_) {
        CompactIfWasteful();
        if (size_ + bytes > capacity_) Grow(size_ + bytes);
    }
    const auto at = static_cast<std::uint32_t>(size_);
    size_ += bytes;
    return at;
}

void StatementTable::Grow(std::size_t needed) {
    if (needed > kArenaLimit) throw std::length_error("statement table too large");
    std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
    while (capacity < needed) capacity += capacity / 2;
    if (capacity > kArenaLimit) capacity = kArenaLimit;
    // realloc, unlike a vector, can move a large block by remapping its
    // pages, so a growing table never holds two copies of itself.
    void* grown = std::realloc(arena_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    arena_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

void StatementTable::CompactIfWasteful() {
    if (garbage_ < 4096 || garbage_ * 2 < size_) return;
    if (garbage_ == size_) {  // nothing live: start afresh
        size_ = 0;
        garbage_ = 0;
        return;
    }
    std::size_t live = size_ - garbage_;
    char* fresh = static_cast<char*>(std::malloc(live));
    if (fresh == nullptr) return;  // keep the garbage rather than fail
    std::size_t at = 0;
    for (auto& offset : rows_) {
        if (offset == kNoRecord) continue;
        std::uint32_t capacity = 0;
        GetVarint(arena_ + offset, capacity);
        std::memcpy(fresh + at, arena_ + offset, capacity);
        offset = static_cast<std::uint32_t>(at);
        at += capacity;
    }
    std::free(arena_);
    arena_ = fresh;
    size_ = capacity_ = at;
    garbage_ = 0;
}

void StatementTable::Reserve(std::size_t rows, std::size_t textBytes) {
    rows_.reserve(rows);
    if (textBytes > capacity_) Grow(textBytes);
}

std::size_t StatementTable::MemoryUsed() const noexcept {
    return capacity_ + rows_.capacity() * sizeof(std::uint32_t);
}

}  // namespace statement
