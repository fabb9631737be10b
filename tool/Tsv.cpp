#include "tool/Tsv.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "statement/Cp1251.h"
#include "statement/Errors.h"
#include "statement/StatementFile.h"

namespace statement::tool {

TsvLines::TsvLines(const std::string& path) : path_(path) {
    fd_ = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw IoErrorOf(errno, path);
}
TsvLines::~TsvLines() {
    if (fd_ != STDIN_FILENO) ::close(fd_);
}

std::size_t TsvLines::Fill(std::size_t first, std::size_t most) {
    first_ = first;
    // What the last window left unread moves to the front.
    bytes_.erase(0, next_);
    scanned_ -= next_;
    cr_ = kUnknown;
    next_ = 0;
    lines_.clear();
    while (lines_.size() < most) {
        const std::size_t before = lines_.size();
        Split(most);
        if (lines_.size() > before && lines_.size() == most) break;
        if (ended_) {
            if (next_ < bytes_.size()) {  // a last line without an end
                Take(next_, bytes_.size());
                next_ = bytes_.size();
            }
            break;
        }
        if (lines_.size() == before || lines_.size() < most) ReadMore();
    }
    return lines_.size();
}

void TsvLines::Take(std::size_t begin, std::size_t end) {
    if (header_) {
        header_ = false;
        return;
    }
    lines_.push_back({begin, end});
}

// Finds the line ends in what is read and not yet split.
void TsvLines::Split(std::size_t most) {
    const char* data = bytes_.data();
    const std::size_t size = bytes_.size();
    while (lines_.size() < most && scanned_ < size) {
        // The nearer of the next LF and the next CR; a CR is searched
        // for again only once passed, so LF-only text is one memchr a line.
        if (cr_ == kUnknown || cr_ < scanned_) {
            const void* hit = std::memchr(data + scanned_, '\r', size - scanned_);
            cr_ = hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : SIZE_MAX;
        }
        const std::size_t limit = std::min(cr_, size);
        const void* lf = std::memchr(data + scanned_, '\n', limit - scanned_);
        const std::size_t end = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : limit;
        if (end == size) {
            scanned_ = size;
            return;
        }
        if (data[end] == '\r') {
            // A CR at the very end may be the first half of a CR LF.
            if (end + 1 == size && !ended_) {
                scanned_ = end;
                return;
            }
            scanned_ = end + (end + 1 < size && data[end + 1] == '\n' ? 2 : 1);
        } else {
            scanned_ = end + 1;
        }
        Take(next_, end);
        next_ = scanned_;
    }
}

void TsvLines::ReadMore() {
    // Reads grow from 64 KiB to 4 MiB: a small table is not padded out to a
    // large read, a large one is read in few calls.
    const std::size_t kRead = readSize_;
    readSize_ = std::min<std::size_t>(readSize_ * 2, 1u << 22);
    const std::size_t at = bytes_.size();
    try {
        bytes_.resize(at + kRead);
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError();
    } catch (const std::length_error&) {
        throw OutOfMemoryError();
    }
    ssize_t n;
    do {
        n = ::read(fd_, bytes_.data() + at, kRead);
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    bytes_.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    // A folder in place of the table fails here: "File access denied".
    if (n < 0) throw IoErrorOf(error, path_);
    if (n == 0) ended_ = true;
    cr_ = kUnknown;
}

StatementTable::Row CellsOfLine(std::string_view line, std::string& room) {
    if (room.size() < line.size()) room.resize(line.size());
    StatementTable::Row cells{};
    char* p = room.data();
    std::size_t start = 0;
    for (int c = 0; c < StatementTable::kColumnCount && start <= line.size(); ++c) {
        const std::size_t tab = line.find('\t', start);
        const std::size_t end = tab == std::string_view::npos ? line.size() : tab;
        char* const begin = p;
        p = cp1251::FromUtf8(line.substr(start, end - start), p);
        cells[c] = std::string_view(begin, static_cast<std::size_t>(p - begin));
        start = end + 1;
    }
    return cells;
}

}  // namespace statement::tool
