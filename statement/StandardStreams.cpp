#include "statement/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace statement {

bool OpenStandardDescriptors() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // Inherited by children as a standard stream would be: no close-on-exec.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened < 0) return false;
        // The lowest free number, which is `fd` while the ones below are open;
        // moved there all the same, should the system differ.
        if (opened != fd) {
            const bool moved = ::dup2(opened, fd) == fd;
            ::close(opened);
            if (!moved) return false;
        }
    }
    return true;
}

}  // namespace statement
