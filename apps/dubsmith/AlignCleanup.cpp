#include "AlignCleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/Progress.h"

namespace align_cli {

namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");

struct sigaction g_previousInt;
struct sigaction g_previousTerm;
struct sigaction g_previousFileSize;

extern "C" void OnInterrupt(int sig) {
    int expected = 0;
    g_signal.compare_exchange_strong(expected, sig, std::memory_order_relaxed);
    AppProgress.RequestCancel();
}

}  // namespace

InterruptGuard::InterruptGuard() {
    g_signal.store(0, std::memory_order_relaxed);
    AppProgress.ClearCancelRequest();
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previousInt);
    sigaction(SIGTERM, &action, &g_previousTerm);
    // A file-size limit (ulimit -f) reached by a write would otherwise kill the program before it
    // can remove its temporary files; ignored, the write fails (EFBIG) and is reported instead.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &g_previousFileSize);
}

InterruptGuard::~InterruptGuard() {
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    sigaction(SIGXFSZ, &g_previousFileSize, nullptr);
    AppProgress.ClearCancelRequest();
}

int InterruptGuard::Signal() { return g_signal.load(std::memory_order_relaxed); }

int InterruptGuard::ExitStatus() {
    const int sig = Signal();
    return sig != 0 ? 128 + sig : 130;
}

}  // namespace align_cli
