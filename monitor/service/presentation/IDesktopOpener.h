#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

namespace monitor {

// Opens a file or a link the way the desktop does (the shell's "open" verb): the window's logs.
class IDesktopOpener {
public:
    virtual ~IDesktopOpener() = default;
    // True when the opener program was started.
    virtual bool open(const std::string& pathOrLink) = 0;
};

// xdg-open with an argument vector, detached. A window that runs as root for a desktop user (sudo,
// pkexec) opens as that user, named by SUDO_UID or PKEXEC_UID, so that the viewer runs in the user's
// session and not as root.
class CDesktopOpener final : public IDesktopOpener {
public:
    bool open(const std::string& pathOrLink) override;
};

// The desktop user a window that runs as root was started for (SUDO_UID, else PKEXEC_UID); none for a window
// that does not run as root, or without either variable.
std::optional<uid_t> desktopUserUid();

} // namespace monitor
