#pragma once

#include <string>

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

} // namespace monitor
