#pragma once

#include <pthread.h>
#include <signal.h>

namespace statement {

// The signals that end a run and whose handler removes the named temporaries
// of writes not yet done (RemovePendingTemporaries).
inline constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

inline sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kEndingSignals) sigaddset(&set, signal);
    return set;
}

// Holds the ending signals back from the calling thread while it lives; one
// that arrives meanwhile is delivered when it ends. A temporary's name and
// its record for the handler are made under it, so that no handler runs
// between the two; threads started under it keep them held for good.
class HeldEndingSignals {
public:
    HeldEndingSignals() {
        const sigset_t ending = EndingSignals();
        ::pthread_sigmask(SIG_BLOCK, &ending, &was_);
    }
    ~HeldEndingSignals() { ::pthread_sigmask(SIG_SETMASK, &was_, nullptr); }
    HeldEndingSignals(const HeldEndingSignals&) = delete;
    HeldEndingSignals& operator=(const HeldEndingSignals&) = delete;

private:
    sigset_t was_;
};

}  // namespace statement
