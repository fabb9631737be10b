/*
 * Streams the entries of one zip archive through minizip and totals the bytes inflated across all
 * of them. The constructor first settles which file to open, then derives the byte limit from its
 * size and creates the handle. Open locates and checks an entry, and Read then pulls from it until
 * it returns 0 or throws. The handle has one current entry, so looking up a name or opening
 * another ends the one being read, and open_ records whether there is one to close.
 */
#include "sheet/ZipPackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "sheet/TableSource.h"
#include "sheet/WorkbookReader.h"
#include "statement/FileOps.h"

namespace sheet {

using namespace statement;

namespace {

unzFile Zip(void* zip) {
    return static_cast<unzFile>(zip);
}

// Standard input into an unnamed temporary, for a reader that seeks.
int CopyOfStandardInput() {
    const int fd = UnnamedTemporary(UnnamedFallback::kNamedThenRemoved);
    try {
        std::vector<char> buffer(1u << 16);
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw IoErrorOf(errno, "-");
            if (n == 0) break;
            WriteAll(fd, buffer.data(), static_cast<std::size_t>(n));
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

}  // namespace

ZipPackage::ZipPackage(const std::string& path, const std::string& name) : name_(name) {
    std::string opened = path;
    struct stat info {};
    if (path == "-") {
        copy_ = CopyOfStandardInput();
        // Opening this path gives a new file description whose offset starts at 0, while copy_
        // itself stands at the end of what was written. It works although the temporary has no
        // name.
        opened = "/proc/self/fd/" + std::to_string(copy_);
        if (::fstat(copy_, &info) != 0) throw IoErrorOf(errno, path);
    } else {
        // Opened once by hand for the error a missing or unreadable file
        // gives, and for its size.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw IoErrorOf(errno, path);
        const int statted = ::fstat(fd, &info);
        // Saved before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (statted != 0) throw IoErrorOf(error, path);
        // Opening a folder read-only succeeds, so the error for one is raised by hand.
        if (S_ISDIR(info.st_mode)) throw IoErrorOf(EISDIR, path);
    }
    // The larger value wins: a small or empty archive still gets the kLeastInflation allowance.
    bound_ = std::max<std::uint64_t>(kLeastInflation, kInflationRatio * static_cast<std::uint64_t>(info.st_size));
    zip_ = unzOpen64(opened.c_str());
    if (zip_ == nullptr) {
        // The destructor does not run for a constructor that throws, so the copy is closed here.
        if (copy_ >= 0) ::close(copy_);
        throw TableError(name_ + ": the file is no workbook (it is not a zip file, or a damaged one)");
    }
}

ZipPackage::~ZipPackage() {
    if (open_) unzCloseCurrentFile(Zip(zip_));
    unzClose(Zip(zip_));
    if (copy_ >= 0) ::close(copy_);
}

void ZipPackage::Damaged(const std::string& what) const {
    throw TableError(name_ + ": " + entry_ + " " + what + "; the workbook is damaged");
}

bool ZipPackage::Has(const std::string& entry) {
    CloseEntry();
    // A name of 255 bytes is still looked up, one of 256 counts as absent. The 1 asks for a
    // case-sensitive match. A hit also becomes the handle's current entry, which Open relies on.
    return entry.size() < 256 && unzLocateFile(Zip(zip_), entry.c_str(), 1) == UNZ_OK;
}

void ZipPackage::CloseEntry() {
    if (!open_) return;
    open_ = false;
    unzCloseCurrentFile(Zip(zip_));
}

void ZipPackage::Open(const std::string& entry) {
    CloseEntry();
    // Set before the checks, because Damaged puts entry_ in its message.
    entry_ = entry;
    if (!Has(entry)) throw TableError(name_ + ": the workbook has no part " + entry + ", which it names");
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(Zip(zip_), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        Damaged("cannot be read");
    // Bit 0 of a zip entry's flags marks it as encrypted.
    if (info.flag & 1) throw TableError(name_ + ": the workbook is encrypted; save it without a password");
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
        throw TableError(name_ + ": " + entry + " is compressed by method " + std::to_string(info.compression_method) +
                         ", which import does not read (save the workbook again)");
    if (unzOpenCurrentFile(Zip(zip_)) != UNZ_OK) Damaged("cannot be read");
    open_ = true;
}

std::size_t ZipPackage::Read(char* into, std::size_t size) {
    if (!open_) return 0;
    // The count comes back as an int, so the cap of 1 << 30 keeps it positive. `size` must be
    // above 0, since 0 bytes read are taken for the end.
    const int n = unzReadCurrentFile(Zip(zip_), into, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
    if (n < 0) Damaged("does not inflate");
    if (n == 0) {
        // Cleared first, so that the entry is not closed a second time when Damaged throws.
        // minizip reports a CRC mismatch only on closing an entry read to its end.
        open_ = false;
        if (unzCloseCurrentFile(Zip(zip_)) == UNZ_CRCERROR) Damaged("fails its CRC check");
        return 0;
    }
    // The total is never reset, so reading an entry twice counts it twice. The shift by 20 turns
    // bytes into whole MiB: 104857600 prints as 100.
    inflated_ += static_cast<std::uint64_t>(n);
    if (inflated_ > bound_)
        throw TableError(name_ + ": " + entry_ + " inflates past " + std::to_string(bound_ >> 20) +
                         " MiB, far more than a workbook of this size holds (a zip bomb?); nothing is imported");
    return static_cast<std::size_t>(n);
}

}  // namespace sheet
