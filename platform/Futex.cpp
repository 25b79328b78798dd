#include "platform/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <thread>

namespace platform::futex {
namespace {

long call(const std::uint32_t* word, int op, std::uint32_t value, const timespec* timeout)
{
    // The kernel takes a writable pointer even for FUTEX_WAIT, which only reads the word.
    return syscall(SYS_futex, const_cast<std::uint32_t*>(word), op, value, timeout, nullptr, 0);
}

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

} // namespace platform::futex
