// Saves a statement of ROWS records to PATH the way the program does, and
// can die by SIGKILL at one step of the save, so that tests see what a
// killed save leaves behind.
//   save_helper PATH ROWS [--kill-at fsync|link|rename] [--no-tmpfile]

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "statement/Errors.h"
#include "statement/StatementWriter.h"

namespace {

using namespace statement;

// Hands StatementWriter a FileOps that can refuse or stop at a chosen call, while the rest of the
// save runs as usual. main fills killAt and noTmpfile from the command line before it creates the
// writer, then writes the records and commits. The overrides act first and pass the call on to
// FileOps afterwards, so the step named by killAt never takes place.
class DyingFiles : public FileOps {
public:
    std::string killAt;
    bool noTmpfile = false;

    int OpenAt(int folder, const char* name, int flags, mode_t mode) override {
        // O_TMPFILE shares a bit with O_DIRECTORY, so the whole mask is compared; a bare & would
        // also refuse the opening of a folder.
        if (noTmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return FileOps::OpenAt(folder, name, flags, mode);
    }
    int Fsync(int fd) override {
        Die("fsync");
        return FileOps::Fsync(fd);
    }
    int LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags) override {
        Die("link");
        return FileOps::LinkAt(fromFolder, from, toFolder, to, flags);
    }
    int RenameAt(int folder, const char* from, const char* to) override {
        Die("rename");
        return FileOps::RenameAt(folder, from, to);
    }

private:
    void Die(const char* step) const {
        // SIGKILL cannot be caught, so no destructor or handler gets to tidy up after the save.
        if (killAt == step) ::raise(SIGKILL);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: save_helper PATH ROWS [--kill-at fsync|link|rename] [--no-tmpfile]\n", stderr);
        return 2;
    }
    DyingFiles files;
    for (int i = 3; i < argc; ++i) {
        // The bound on i keeps ++i inside argv when --kill-at comes last.
        if (std::strcmp(argv[i], "--kill-at") == 0 && i + 1 < argc) {
            files.killAt = argv[++i];
        } else if (std::strcmp(argv[i], "--no-tmpfile") == 0) {
            files.noTmpfile = true;
        }
    }
    try {
        StatementWriter writer(argv[1], files);
        const long rows = std::stol(argv[2]);
        for (long i = 1; i <= rows; ++i) {
            TStatementRecord record;
            record.Number = static_cast<std::int32_t>(i);
            record.Grade = 1;
            record.Coefficient = 1.0;
            writer.Write(record);
        }
        writer.Commit();
    } catch (const StatementError& e) {
        std::fprintf(stderr, "%s\n", ErrorBoxText(e.what()).c_str());
        return 3;
    }
    return 0;
}
