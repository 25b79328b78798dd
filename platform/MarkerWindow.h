#pragma once

#include "platform/Export.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::uint32_t WM_APP = 0x8000;
// Asks a running instance for the handle of its main window (0 when it has none).
inline constexpr std::uint32_t WM_UNIAPP_QUERY = WM_APP + 100;

// The single-instance marker of a program: a listening Unix socket in the abstract namespace, named from
// the account's uid and the marker's title, by which a second start finds the running instance and
// queries it. The abstract namespace has no file permissions, so both sides check the other's
// credentials: a marker answers only its own uid or root, and a sender trusts only a marker held by its
// own uid or root. The object owns a thread that answers queries; destroy() (or the destructor) stops it
// and closes the socket.
class VT_API MarkerWindow {
public:
    // Answers a message other than WM_UNIAPP_QUERY; runs on the marker's thread and must return promptly.
    using Handler = std::function<std::int64_t(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam)>;

    struct Reply {
        bool found = false;    // a trusted instance holds the marker
        bool answered = false; // and it answered
        std::int64_t result = 0;
    };

    // Squatted: another account holds the name (its uid in `holder()`, -1 when it would not say); no
    // marker was made, and this instance runs without one.
    enum class CreateResult { Created, InUse, Squatted, Failed };

    // The socket's abstract name (without the leading NUL). Titles too long for a socket name are
    // replaced by a hash of them.
    static std::string socketName(uid_t owner, std::string_view title);

    // Sends a message to the marker of this process's account, or of `owner`'s.
    static Reply send(std::string_view title, std::uint32_t message, std::uint64_t wParam = 0, std::int64_t lParam = 0);
    static Reply sendTo(uid_t owner, std::string_view title, std::uint32_t message, std::uint64_t wParam = 0,
                        std::int64_t lParam = 0);

    MarkerWindow();
    ~MarkerWindow();
    MarkerWindow(const MarkerWindow&) = delete;
    MarkerWindow& operator=(const MarkerWindow&) = delete;

    // Creates the marker. InUse when another process of this account holds it (binding is the atomic test,
    // so of two instances that start together exactly one gets the marker), Failed on any other error
    // (errno set).
    CreateResult create(std::string_view title, Handler handler = {});
    // The uid that held the name at the last Squatted.
    uid_t holder() const { return holder_; }
    void destroy();
    bool exists() const;

    // The handle answered to WM_UNIAPP_QUERY; any thread.
    void setMainWindow(std::int64_t handle);
    std::int64_t mainWindow() const;

private:
    struct Server;
    std::atomic<std::int64_t> mainWindow_{0};
    uid_t holder_ = static_cast<uid_t>(-1);
    std::unique_ptr<Server> server_;
};

} // namespace platform
