#include "platform/NamedEvent.h"

#include "platform/Futex.h"
#include "platform/IpcName.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <optional>
#include <thread>
#include <vector>

namespace platform {
namespace {

constexpr size_t kSegmentSize = sizeof(std::uint32_t);

// Size, group and mode of a segment this process has just created; returns an errno or 0. The
// all-channels kind is root's alone; a setter's group may set its own.
int prepareCreated(int fd, const std::optional<EventSetter>& setter)
{
    if (ftruncate(fd, kSegmentSize) != 0) {
        return errno;
    }
    mode_t mode = 0644;
    if (setter) {
        if (fchown(fd, static_cast<uid_t>(-1), setter->group) != 0) {
            return errno;
        }
        mode = 0664;
    }
    return fchmod(fd, mode) == 0 ? 0 : errno;
}

// Whether an existing segment may be trusted: only its rightful setters can write it.
bool rightfulSegment(int fd, const std::optional<EventSetter>& setter)
{
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        return false;
    }
    const bool ownerRightful = st.st_uid == 0 || (setter && st.st_uid == setter->account);
    const bool groupRightful = (st.st_mode & S_IWGRP) == 0 || (setter && st.st_gid == setter->group);
    return ownerRightful && groupRightful && (st.st_mode & S_IWOTH) == 0;
}

// Another process may have created the segment a moment ago and not yet given it its size:
// mapping it then would fault on the first access.
int waitForSize(int fd, bool writable)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        struct stat st{};
        if (fstat(fd, &st) != 0) {
            return errno;
        }
        if (st.st_size >= static_cast<off_t>(kSegmentSize)) {
            return 0;
        }
        if (writable) {
            return ftruncate(fd, kSegmentSize) == 0 ? 0 : errno;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return EAGAIN;
}

std::uint32_t* mapSegment(int fd, bool writable, int& error)
{
    error = waitForSize(fd, writable);
    if (error != 0) {
        return nullptr;
    }
    void* p = mmap(nullptr, kSegmentSize, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        error = errno;
        return nullptr;
    }
    return static_cast<std::uint32_t*>(p);
}

std::optional<std::string> segmentPath(std::string_view name, int& error)
{
    const std::string ipc = ipcName(name);
    if (ipc.empty()) {
        error = EINVAL;
        return std::nullopt;
    }
    if (ipc.size() > NAME_MAX) {
        error = ENAMETOOLONG;
        return std::nullopt;
    }
    return "/" + ipc;
}

std::atomic_ref<std::uint32_t> flag(std::uint32_t* word)
{
    return std::atomic_ref<std::uint32_t>(*word);
}

} // namespace

NamedEvent::NamedEvent(std::string name, std::uint32_t* word, bool writable)
    : name_(std::move(name)), word_(word), writable_(writable)
{
}

NamedEvent::~NamedEvent()
{
    munmap(word_, kSegmentSize);
}

NamedEvent::Opened NamedEvent::createOrOpen(std::string_view name, std::optional<EventSetter> setter)
{
    Opened result;
    const auto path = segmentPath(name, result.error);
    if (!path) {
        return result;
    }
    const uid_t self = geteuid();
    if (self != 0 && !(setter && setter->account == self)) {
        // Not ours to set: wait on it, and say why it is wait-only.
        result = openForWaiting(name, setter);
        if (result.event) {
            result.error = EACCES;
        }
        return result;
    }
    // Retried because an existing segment may be removed, or put back by someone else, between the steps.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = shm_open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool created = fd >= 0;
        if (created) {
            result.error = prepareCreated(fd, setter);
            if (result.error != 0) {
                close(fd);
                shm_unlink(path->c_str());
                return result;
            }
        } else if (errno == EEXIST) {
            fd = shm_open(path->c_str(), O_RDWR | O_CLOEXEC, 0);
            if (fd < 0 && errno == EACCES) {
                // Possibly root's, set by root alone: that one is waited on.
                fd = shm_open(path->c_str(), O_RDONLY | O_CLOEXEC, 0);
                if (fd >= 0 && rightfulSegment(fd, setter)) {
                    std::uint32_t* word = mapSegment(fd, false, result.error);
                    close(fd);
                    if (word != nullptr) {
                        result.event.reset(new NamedEvent(std::string(name), word, false));
                        result.error = EACCES;
                    }
                    return result;
                }
            }
            if (fd < 0 || !rightfulSegment(fd, setter)) {
                // Made by an account that has no say over this event: whoever could set it would stop us.
                if (fd >= 0) {
                    close(fd);
                }
                if (shm_unlink(path->c_str()) != 0 && errno != ENOENT) {
                    result.error = errno;
                    return result;
                }
                result.replaced = true;
                continue;
            }
        }
        if (fd < 0) {
            result.error = errno;
            if (result.error == ENOENT) {
                continue;
            }
            return result;
        }
        std::uint32_t* word = mapSegment(fd, true, result.error);
        close(fd);
        if (word == nullptr) {
            if (created) {
                shm_unlink(path->c_str());
            }
            return result;
        }
        result.event.reset(new NamedEvent(std::string(name), word, true));
        result.created = created;
        result.error = 0;
        return result;
    }
    if (result.error == 0) {
        result.error = EEXIST;
    }
    return result;
}

NamedEvent::Opened NamedEvent::openForWaiting(std::string_view name, std::optional<EventSetter> setter)
{
    Opened result;
    const auto path = segmentPath(name, result.error);
    if (!path) {
        return result;
    }
    const int fd = shm_open(path->c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    if (!rightfulSegment(fd, setter)) {
        close(fd);
        result.error = EPERM;
        return result;
    }
    std::uint32_t* word = mapSegment(fd, false, result.error);
    close(fd);
    if (word != nullptr) {
        result.event.reset(new NamedEvent(std::string(name), word, false));
    }
    return result;
}

bool NamedEvent::set()
{
    if (!writable_) {
        errno = EACCES;
        return false;
    }
    if (flag(word_).exchange(1, std::memory_order_acq_rel) == 0) {
        futex::wakeAll(word_, true);
    }
    return true;
}

bool NamedEvent::reset()
{
    if (!writable_) {
        errno = EACCES;
        return false;
    }
    flag(word_).store(0, std::memory_order_release);
    return true;
}

bool NamedEvent::isSet() const
{
    return flag(word_).load(std::memory_order_acquire) != 0;
}

void NamedEvent::sleepWhileReset(std::chrono::milliseconds limit) const
{
    futex::wait(word_, 0, limit, true);
}

} // namespace platform
