#pragma once
// A workbook's package, the zip file that holds its parts, read through
// minizip's unzip. Entries are read as streams, and every byte inflated
// counts against one bound for the whole package (WorkbookReader.h), so
// that a zip bomb ends the import instead of the memory or the disk.

#include <cstddef>
#include <cstdint>
#include <string>

namespace sheet {

class ZipPackage {
public:
    // Opens the zip at `path` ("-": standard input, copied into an unnamed
    // temporary first, as a pipe cannot be read from its end). `name` is
    // the table's name in messages. Throws InOutError when the file cannot
    // be opened or read, TableError when it is no zip file.
    ZipPackage(const std::string& path, const std::string& name);
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    const std::string& Name() const { return name_; }
    bool Has(const std::string& entry);

    // Opens `entry` for Read, closing the one open before. Throws TableError
    // when it is missing, encrypted or compressed in a way zip readers do not
    // share.
    void Open(const std::string& entry);
    // Up to `size` next bytes of the open entry; 0 at its end, where its
    // CRC is checked. Throws TableError for damaged data and past the bound.
    std::size_t Read(char* into, std::size_t size);
    const std::string& Entry() const { return entry_; }

private:
    [[noreturn]] void Damaged(const std::string& what) const;
    void CloseEntry();

    std::string name_;
    void* zip_ = nullptr;  // unzFile
    int copy_ = -1;        // the temporary that standard input was copied into
    bool open_ = false;
    std::string entry_;
    std::uint64_t inflated_ = 0;
    std::uint64_t bound_ = 0;
};

}  // namespace sheet
