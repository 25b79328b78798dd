/*
 * Takes over SIGTERM and SIGINT for the process and turns them into close requests. The first
 * instance, which wins instanceActive, blocks both signals and reads them through a nonblocking
 * signalfd on its reader thread, which is woken for shutdown by the WakeupFd. Each batch that is
 * read is counted, passed to the hook and then to the target loop. A request that the target
 * refuses is kept as pending, and setTarget hands it to the next target.
 */
#include "platform/CloseSignals.h"

#include "platform/OwnedThread.h"
#include "platform/UniqueFd.h"
#include "platform/WakeupFd.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace platform {
namespace {

std::atomic<bool> instanceActive{false};

} // namespace

struct CloseSignals::Impl {
    bool owner = false; // this instance holds the process's signals
    sigset_t previousMask{};
    UniqueFd signalFd;
    WakeupFd stop;
    OwnedThread reader{"vt-signals"};
    std::atomic<int> received{0};

    std::mutex mutex;
    ModalLoop::Handle target;
    bool pending = false;
    std::function<void()> onRequest;

    void readSignals();
    bool drain(); // false when nothing was read
    void deliver();
};

CloseSignals::CloseSignals() : impl_(std::make_unique<Impl>())
{
    // A later instance keeps owner false: it never starts the reader, so active() is false, and
    // its destructor restores nothing.
    if (instanceActive.exchange(true)) {
        return;
    }
    impl_->owner = true;
    sigset_t closeSignals;
    sigemptyset(&closeSignals);
    sigaddset(&closeSignals, SIGTERM);
    sigaddset(&closeSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &closeSignals, &impl_->previousMask);
    impl_->signalFd.reset(signalfd(-1, &closeSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    // When signalfd or the wakeup fails, no thread starts; the signals stay blocked until
    // destruction.
    if (impl_->signalFd.valid() && impl_->stop.valid()) {
        // The stop callback raises the wakeup, so waitReadable returns something other than
        // Readable and readSignals returns.
        impl_->reader.startOrThrow([impl = impl_.get()](std::stop_token) { impl->readSignals(); },
                                   [impl = impl_.get()] { impl->stop.raise(); });
    }
}

CloseSignals::~CloseSignals()
{
    if (!impl_->owner) {
        return;
    }
    // The reader is stopped first, so the drain below is the only reader of the descriptor.
    impl_->reader.stop();
    if (impl_->signalFd.valid()) {
        // A request that came during shutdown would otherwise kill the process once the mask is restored.
        while (impl_->drain()) {
        }
        impl_->signalFd.reset();
    }
    pthread_sigmask(SIG_SETMASK, &impl_->previousMask, nullptr);
    instanceActive.store(false);
}

bool CloseSignals::active() const
{
    return impl_->reader.running();
}

void CloseSignals::setTarget(ModalLoop::Handle target)
{
    std::lock_guard lock(impl_->mutex);
    impl_->target = std::move(target);
    // pending is cleared only when the new target accepts the request.
    if (impl_->pending && impl_->target.requestClose()) {
        impl_->pending = false;
    }
}

void CloseSignals::setOnCloseRequest(std::function<void()> hook)
{
    std::lock_guard lock(impl_->mutex);
    impl_->onRequest = std::move(hook);
    // The hook runs at once, under the mutex, when a signal has already come before it was set.
    if (impl_->onRequest && impl_->received.load() > 0) {
        impl_->onRequest();
    }
}

void CloseSignals::clearTarget()
{
    std::lock_guard lock(impl_->mutex);
    impl_->target = ModalLoop::Handle();
}

int CloseSignals::received() const
{
    return impl_->received.load();
}

void CloseSignals::Impl::readSignals()
{
    while (stop.waitReadable(signalFd.get()) == WakeupFd::Wait::Readable) {
        if (drain()) {
            deliver();
        }
    }
}

bool CloseSignals::Impl::drain()
{
    bool any = false;
    signalfd_siginfo info{};
    // Each siginfo is one signal. The descriptor is nonblocking, so the loop ends as soon as
    // nothing is left to read.
    while (read(signalFd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        received.fetch_add(1);
        any = true;
    }
    return any;
}

void CloseSignals::Impl::deliver()
{
    std::lock_guard lock(mutex);
    if (onRequest) {
        onRequest();
    }
    // A refused request, as when no target is set, is kept for setTarget.
    if (!target.requestClose()) {
        pending = true;
    }
}

} // namespace platform
