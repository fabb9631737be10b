/*
 * Failed writes come out as errors that carry the name of the output file. Files are compared by
 * device and inode, so output aimed at the regular file being read is refused under another name
 * or link too. An OutputFile is built first, then written through its descriptor, with Commit
 * last. KeptStore hands out memory under a mutex and unmaps it only when destroyed.
 */
#include "tool/Output.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "statement/Cp1251.h"
#include "statement/FileOps.h"
#include "statement/StatementFile.h"

namespace tool {

using namespace statement;

void Output::AppendUtf8(std::string_view text) {
    Append(cp1251::ToUtf8(text));
}

void Output::WriteAll(const char* data, std::size_t size) const {
    try {
        statement::WriteAll(fd_, data, size);
    } catch (const InOutError& e) {
        throw OutputError(e, file_);
    }
}

namespace {

std::optional<FileId> IdOf(int found, const struct stat& info) {
    if (found != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

}  // namespace

std::optional<FileId> RegularFileId(const std::string& path) {
    if (path == "-") return RegularFileId(STDIN_FILENO);
    struct stat info {};
    const int found = ::stat(path.c_str(), &info);
    return IdOf(found, info);
}

std::optional<FileId> RegularFileId(int fd) {
    struct stat info {};
    const int found = ::fstat(fd, &info);
    return IdOf(found, info);
}

void RefuseStandardOutputInto(std::optional<FileId> reading, std::string_view what) {
    // Two empty optionals compare equal, so without the first test a pipe read into a terminal
    // would be refused. An empty id on one side only never matches.
    if (reading && RegularFileId(STDOUT_FILENO) == reading)
        throw OutputRefused("The output would go into " + std::string(what) + " being read", "standard output");
}

OutputFile::OutputFile(const std::string& path, std::optional<FileId> reading) : path_(path) {
    if (reading && RegularFileId(path) == reading)
        throw OutputRefused("The output would replace the statement being read", path);
    try {
        file_.emplace(path);
    } catch (const InOutError& e) {
        // ENXIO: a FIFO that no process has open for reading, which the
        // core's texts know nothing of.
        struct stat info {};
        // ENXIO can also come from opening a socket, so stat has to confirm the FIFO.
        if (e.code() == ENXIO && ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
            throw OutputRefused("No process is reading this FIFO", path);
        throw OutputError(e, path);
    }
}

void OutputFile::Commit() {
    try {
        file_->Commit();
    } catch (const InOutError& e) {
        throw OutputError(e, path_);
    }
}

KeptStore::~KeptStore() {
    for (const Region& region : regions_) ::munmap(region.start, region.size);
}

char* KeptStore::Block(std::size_t bytes) {
    bytes = std::max(bytes, kBlock);
    std::lock_guard lock(mutex_);
    // Both pointers start null, so the first call maps a region. Later, a request larger than the
    // remainder abandons that tail and starts a new region; 64 MiB holds 256 blocks of the usual
    // 256 KiB.
    if (static_cast<std::size_t>(end_ - next_) < bytes) {
        const std::size_t size = std::max(kRegion, bytes);
        void* start = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (start == MAP_FAILED) throw std::bad_alloc();
        ::madvise(start, size, MADV_HUGEPAGE);  // a hint only
        regions_.push_back({static_cast<char*>(start), size});
        next_ = static_cast<char*>(start);
        end_ = next_ + size;
    }
    // Handed-out blocks never move or return to the store, so views into them hold until the
    // destructor.
    char* block = next_;
    next_ += bytes;
    return block;
}

}  // namespace tool
