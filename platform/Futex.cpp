#include "platform/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <thread>

namespace platform::futex {
namespace {

static_assert(kMostWords == FUTEX_WAITV_MAX);

long call(const std::uint32_t* word, int op, std::uint32_t value, const timespec* timeout)
{
    // The kernel takes a writable pointer even for FUTEX_WAIT, which only reads the word.
    return syscall(SYS_futex, const_cast<std::uint32_t*>(word), op, value, timeout, nullptr, 0);
}

// Cleared for good once the kernel has refused the vector wait: every later wait goes the other way.
std::atomic<bool> vectorWaitWorks{true};

} // namespace

void wait(const std::uint32_t* word, std::uint32_t expected, std::chrono::nanoseconds timeout, bool shared)
{
    if (timeout <= std::chrono::nanoseconds::zero()) {
        return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec ts{static_cast<time_t>(seconds.count()), static_cast<long>((timeout - seconds).count())};
    const int op = shared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE;
    if (call(word, op, expected, &ts) == -1 && errno != EAGAIN && errno != ETIMEDOUT && errno != EINTR) {
        // A kernel that refuses the word still gets the promised pause.
        std::this_thread::sleep_for(timeout);
    }
}

void wakeAll(const std::uint32_t* word, bool shared)
{
    call(word, shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

VectorWait waitWhileAllZero(std::span<const Word> words, const std::chrono::steady_clock::time_point* deadline)
{
    if (words.empty() || words.size() > kMostWords || !vectorWaitWorks.load(std::memory_order_relaxed)) {
        return VectorWait::Unsupported;
    }
    std::array<futex_waitv, kMostWords> waiters{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        waiters[i].uaddr = reinterpret_cast<std::uintptr_t>(words[i].word);
        waiters[i].val = 0;
        waiters[i].flags = FUTEX_32 | (words[i].shared ? 0 : FUTEX_PRIVATE_FLAG);
    }
    // The steady clock is CLOCK_MONOTONIC, which the kernel takes for an absolute time-out.
    timespec until{};
    if (deadline != nullptr) {
        const auto since = deadline->time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        until.tv_sec = static_cast<time_t>(seconds.count());
        until.tv_nsec =
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    }
    const long result = syscall(SYS_futex_waitv, waiters.data(), static_cast<unsigned>(words.size()), 0u,
                                deadline != nullptr ? &until : nullptr, CLOCK_MONOTONIC);
    if (result == -1 && (errno == ENOSYS || errno == EPERM)) {
        vectorWaitWorks.store(false, std::memory_order_relaxed);
        return VectorWait::Unsupported;
    }
    // A wake, a word already set (EAGAIN), the time-out or a signal: the caller looks at the words again.
    // Any other refusal would repeat at once, so this wait goes the other way.
    if (result == -1 && errno != EAGAIN && errno != ETIMEDOUT && errno != EINTR) {
        return VectorWait::Unsupported;
    }
    return VectorWait::Returned;
}

} // namespace platform::futex
