#pragma once
// The growable byte buffer rows are written into: the tool's table lines and
// the XML of a workbook's rows.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace sheet {

// A growable byte buffer that, unlike std::string, does not clear the room
// it hands out: a writer asks for the most it may write, writes straight
// into it and says where it ended.
class Text {
public:
    // Room for `bytes` more at the end; valid until the next call that grows.
    char* Room(std::size_t bytes) {
        if (size_ + bytes > capacity_) {
            const std::size_t capacity = std::max(2 * capacity_, size_ + bytes);
            std::unique_ptr<char[]> grown(new char[capacity]);
            if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }
    // The text now ends at `end`, within the last Room.
    void Advance(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
    void Append(std::string_view text) {
        if (text.empty()) return;  // an empty view may have no data at all
        std::memcpy(Room(text.size()), text.data(), text.size());
        size_ += text.size();
    }
    void Clear() { size_ = 0; }
    // Room for `bytes` in all, so that the buffer need not regrow.
    void Reserve(std::size_t bytes) {
        if (bytes > capacity_) Room(bytes - size_);
    }
    std::size_t Size() const { return size_; }
    std::string_view View() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace sheet
