#include "statement/StatementTable.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>

#include "statement/Coding.h"
#include "statement/Errors.h"
#include "statement/Parallel.h"

// Each stored row is one record in a single character arena, reached
// through one 32-bit offset per row:
//
//   capacity | length0 .. length4 | text0 .. text4 | slack up to capacity
//
// one length and one text per column of Schema.h, all numbers as LEB128
// varints; `capacity` counts the whole record, its own varint included. The
// slack lets a cell grow in place (processing rewrites the accrued amount of
// every row, typing a cell per keystroke). A record that
// moves leaves garbage behind, squeezed out once it outweighs the live data.
// The arena lives in its own anonymous mapping, so growing it remaps pages
// instead of copying them.

namespace statement {
namespace {

using detail::GetVarint;
using detail::PutVarint;
using detail::VarintSize;

constexpr std::size_t kArenaLimit = UINT32_MAX - 1;

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugeArena = std::size_t{8} << 20;

std::size_t PageRound(std::size_t bytes) {
    return (bytes + kPage - 1) & ~(kPage - 1);
}

char* MapArena(char* old, std::size_t oldSize, std::size_t size) {
    void* p = old == nullptr ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                             : ::mremap(old, oldSize, size, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // A big table is filled by many threads at once: in 4 KiB pages they
    // queue for the page-table lock on every fault, in huge pages they fault
    // 512 times less often. A hint only; small arenas keep small pages.
    if (size >= kHugeArena) ::madvise(p, size, MADV_HUGEPAGE);
    return static_cast<char*>(p);
}

void UnmapArena(char* arena, std::size_t size) {
    if (arena != nullptr) ::munmap(arena, size);
}

// Whether bytes I... of `u` are all below 128, tested in one go.
template <std::size_t... I>
bool HighBitsClear(const unsigned char* u, std::index_sequence<I...>) {
    return ((u[I] | ...) & 0x80) == 0;
}

}  // namespace

StatementTable::~StatementTable() {
    UnmapArena(arena_, capacity_);
}

void StatementTable::SetRowCount(int count) {
    if (count < 1) count = 1;
    const auto kept = static_cast<std::size_t>(count);
    if (kept < rows_.size()) {
        if (kept < rows_.size() - kept) {
            // Most rows go: what stays live is quicker to count than what goes.
            std::size_t live = 0;
            for (std::size_t r = 0; r < kept; ++r) live += CapacityAt(rows_[r]);
            garbage_ = size_ - live;
        } else {
            for (auto it = rows_.begin() + count; it != rows_.end(); ++it) Release(*it);
        }
        rows_.resize(kept);
        CompactIfWasteful();
    }
    rowCount_ = count;
}

StatementTable::Record StatementTable::Decode(std::uint32_t offset) const {
    Record r{};
    const char* p = arena_ + offset;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    // Usually the capacity and every length are below 128, one byte each (a
    // record always has at least these bytes, one varint apiece).
    constexpr std::size_t kOneByteEach = 1 + kColumnCount;
    static_assert(kOneByteEach == 1 + std::size(Record{}.length), "the capacity and one length per column");
    if (HighBitsClear(u, std::make_index_sequence<kOneByteEach>{})) {
        r.capacity = u[0];
        for (int c = 0; c < kColumnCount; ++c) r.length[c] = u[1 + c];
        p += kOneByteEach;
    } else {
        p = GetVarint(p, r.capacity);
        for (auto& length : r.length) p = GetVarint(p, length);
    }
    for (int c = 0; c < kColumnCount; ++c) {
        r.text[c] = p;
        p += r.length[c];
    }
    return r;
}

StatementTable::Row StatementTable::RowCells(int row) const {
    Row cells{};
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() || rows_[row] == kNoRecord) return cells;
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

bool StatementTable::TrySetCellInPlace(int column, int row, std::string_view text) {
    if (row < 0 || column < 0 || column >= kColumnCount) return false;
    if (static_cast<std::size_t>(row) >= rows_.size() || rows_[row] == kNoRecord) return false;
    return RewriteInPlace(column, row, text);
}

bool StatementTable::RewriteInPlace(int column, int row, std::string_view text) {
    // Without moving the other texts: a text of the same length anywhere,
    // or any kAccrued text that still fits the record (its text is the last,
    // the slack right behind it).
    const std::uint32_t offset = rows_[row];
    const Record r = Decode(offset);
    const auto old = r.length[column];
    if (text.size() != old) {
        if (column != kAccrued || VarintSize(static_cast<std::uint32_t>(text.size())) != VarintSize(old)) return false;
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

StatementTable::Sizes StatementTable::EncodedSize(const Row& cells, Slack slack) {
    std::size_t body = 0;
    for (const auto& cell : cells) {
        if (cell.size() > kArenaLimit) throw std::length_error("cell text too long");
        body += VarintSize(static_cast<std::uint32_t>(cell.size())) + cell.size();
    }
    // A little slack lets a cell grow in place: processing rewrites the
    // accrued amount of every row, and typing rewrites a cell per keystroke.
    const std::size_t room = slack == Slack::kNone ? 0 : (body < 64 ? 8 : body / 8);
    std::size_t capacity = body + room + 1;
    capacity += VarintSize(static_cast<std::uint32_t>(capacity)) - 1;
    return {capacity, body};
}

void StatementTable::Encode(const Row& cells, std::size_t capacity, char* out) {
    char* p = PutVarint(out, static_cast<std::uint32_t>(capacity));
    for (const auto& cell : cells) p = PutVarint(p, static_cast<std::uint32_t>(cell.size()));
    for (const auto& cell : cells) {
        if (!cell.empty()) std::memcpy(p, cell.data(), cell.size());
        p += cell.size();
    }
}

void StatementTable::Store(int row, const Row& cells) {
    const auto [capacity, body] = EncodedSize(cells, Slack::kForEdits);
    bool inside = false;
    for (const auto& cell : cells)
        inside = inside || (arena_ != nullptr && cell.data() >= arena_ && cell.data() < arena_ + capacity_);
    // Texts from this very arena are built aside first: the arena may move.
    Row aside = cells;
    if (inside) {
        scratch_.clear();
        for (const auto& cell : cells) scratch_.append(cell);
        std::size_t at = 0;
        for (auto& cell : aside) {
            cell = std::string_view(scratch_).substr(at, cell.size());
            at += cell.size();
        }
    }

    if (static_cast<std::size_t>(row) == rows_.size()) {
        rows_.push_back(kNoRecord);
    } else if (static_cast<std::size_t>(row) > rows_.size()) {
        rows_.resize(static_cast<std::size_t>(row) + 1, kNoRecord);
    }
    std::uint32_t& offset = rows_[row];
    if (offset != kNoRecord) {
        std::uint32_t old = 0;
        GetVarint(arena_ + offset, old);
        if (VarintSize(old) + body <= old) {
            // Fits the old record: keep its capacity.
            Encode(aside, old, arena_ + offset);
            return;
        }
        Release(offset);
    }
    const std::uint32_t at = Append(capacity);
    Encode(aside, capacity, arena_ + at);
    rows_[row] = at;
}

void StatementTable::Batch::Add(const Row& cells) {
    const std::size_t capacity = EncodedSize(cells, slack_).capacity;
    const std::size_t at = bytes_.size();
    bytes_.resize(at + capacity);
    Encode(cells, capacity, bytes_.data() + at);
    offsets_.push_back(static_cast<std::uint32_t>(at));
}

void StatementTable::Batch::Clear() noexcept {
    bytes_.clear();
    offsets_.clear();
}

std::size_t StatementTable::AppendRows(int firstRow, std::span<const Batch* const> batches) {
    if (firstRow < 0) throw ListError(firstRow);
    std::vector<std::size_t> rowAt(batches.size() + 1), byteAt(batches.size() + 1);
    for (std::size_t i = 0; i < batches.size(); ++i) {
        rowAt[i + 1] = rowAt[i] + batches[i]->Size();
        byteAt[i + 1] = byteAt[i] + batches[i]->bytes_.size();
    }
    const std::size_t count = rowAt.back();
    if (count == 0) return 0;
    const std::size_t last = static_cast<std::size_t>(firstRow) + count;
    if (last > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("statement table too large");
    if (rows_.size() < last) rows_.resize(last, kNoRecord);
    for (std::size_t r = static_cast<std::size_t>(firstRow); r < last; ++r) Release(rows_[r]);
    const std::uint32_t at = Append(byteAt.back());
    ParallelEach(batches.size(), [&](std::size_t i) {
        const Batch& batch = *batches[i];
        if (!batch.bytes_.empty()) std::memcpy(arena_ + at + byteAt[i], batch.bytes_.data(), batch.bytes_.size());
        const auto base = static_cast<std::uint32_t>(at + byteAt[i]);
        std::uint32_t* offsets = rows_.data() + firstRow + rowAt[i];
        for (std::size_t j = 0; j < batch.Size(); ++j) offsets[j] = base + batch.offsets_[j];
    });
    return count;
}

std::size_t StatementTable::CapacityAt(std::uint32_t offset) const {
    if (offset == kNoRecord) return 0;
    std::uint32_t capacity = 0;
    GetVarint(arena_ + offset, capacity);
    return capacity;
}

void StatementTable::Release(std::uint32_t& offset) {
    garbage_ += CapacityAt(offset);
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
    std::size_t capacity = capacity_ < 16 * kPage ? 16 * kPage : capacity_;
    while (capacity < needed) capacity += capacity / 2;
    capacity = PageRound(std::min(capacity, kArenaLimit));
    arena_ = MapArena(arena_, capacity_, capacity);
    capacity_ = capacity;
}

void StatementTable::CompactIfWasteful() {
    if (garbage_ < 4096 || garbage_ * 2 < size_) return;
    if (garbage_ == size_) {  // nothing live: start afresh
        size_ = 0;
        garbage_ = 0;
        return;
    }
    const std::size_t live = size_ - garbage_;
    char* fresh = nullptr;
    try {
        fresh = MapArena(nullptr, 0, PageRound(live));
    } catch (const std::bad_alloc&) {
        return;  // keep the garbage rather than fail
    }
    std::size_t at = 0;
    for (auto& offset : rows_) {
        if (offset == kNoRecord) continue;
        std::uint32_t capacity = 0;
        GetVarint(arena_ + offset, capacity);
        std::memcpy(fresh + at, arena_ + offset, capacity);
        offset = static_cast<std::uint32_t>(at);
        at += capacity;
    }
    UnmapArena(arena_, capacity_);
    arena_ = fresh;
    size_ = at;
    capacity_ = PageRound(live);
    garbage_ = 0;
}

void StatementTable::Reserve(std::size_t rows, std::size_t textBytes) {
    rows_.reserve(rows);
    textBytes = std::min(textBytes, kArenaLimit);
    if (textBytes > capacity_) Grow(textBytes);
}

std::size_t StatementTable::MemoryUsed() const noexcept {
    return capacity_ + rows_.capacity() * sizeof(std::uint32_t);
}

}  // namespace statement
