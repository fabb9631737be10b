#pragma once
// A FUSE file system with real faults for the tests that run programs:
// tests/faultfs.py mounted over a folder for as long as a FaultMount lives.
// The test binary defines FAULTFS as the script's path.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/Skip.h"
#include "tests/Support.h"

// What a FaultMount needs that scripts/install-deps provides; /dev/fuse and
// the right to mount are the machine's.
#define SKIP_UNLESS_FUSE_TOOLS()                                                                         \
    SKIP_UNLESS_PROVIDED(                                                                                \
        statement::support::HavePythonModule("fusepy") && statement::support::HaveProgram("fusermount"), \
        "fusepy or fusermount", "python3-fusepy and fuse3")

namespace statement::support {

// A mount of tests/faultfs.py over `source`, for as long as the object lives.
class FaultMount {
public:
    FaultMount(const std::filesystem::path& source, const std::filesystem::path& point,
               const std::vector<std::string>& options, const std::filesystem::path& log)
        : point_(point) {
        std::filesystem::create_directories(point);
        std::vector<std::string> words = {"/usr/bin/python3", FAULTFS, source.string(), point.string()};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            why_ = std::string("cannot start /usr/bin/python3: ") + std::strerror(spawned);
            return;
        }
        struct stat parent {};
        ::stat(point.parent_path().c_str(), &parent);
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            struct stat here {};
            if (::stat(point.c_str(), &here) == 0 && here.st_dev != parent.st_dev) {
                up_ = true;
                return;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // libfuse's own line says why, else the last one.
                std::string text = Slurp(log);
                while (!text.empty() && text.back() == '\n') text.pop_back();
                const std::size_t own = text.find("fuse: ");
                const std::size_t start = own != std::string::npos ? own : text.find_last_of('\n') + 1;
                why_ = text.substr(start, text.find('\n', start) - start);
                return;
            }
        }
        why_ = "the mount did not come up within 20 s";
    }
    ~FaultMount() {
        if (pid_ < 0) return;
        // A lazy unmount ends the file system's loop; SIGTERM if it does not.
        const std::string unmount = "fusermount -u -z " + point_.string() + " >/dev/null 2>&1";
        if (up_ && std::system(unmount.c_str()) != 0) ::kill(pid_, SIGTERM);
        if (!up_) ::kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    FaultMount(const FaultMount&) = delete;
    FaultMount& operator=(const FaultMount&) = delete;

    bool Up() const { return up_; }
    const std::string& Why() const { return why_; }

private:
    std::filesystem::path point_;
    pid_t pid_ = -1;
    bool up_ = false;
    std::string why_;
};

}  // namespace statement::support
