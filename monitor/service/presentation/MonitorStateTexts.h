#pragma once

#include "channel/state/GateMonMsg.h"

#include <array>
#include <optional>
#include <string>

namespace monitor {

// The port list's images, in the order of the window's image list.
enum PortImage : int {
    kImageStopped = 0,  // grey ball: stopped or unknown
    kImageNotReady = 1, // red ball
    kImageReady = 2,    // green ball
    kImageInCall = 3,   // orange ball
    kImageRinging = 4,  // orange ball marked "R": ringing, or a call being placed
};

// A server or service state for one of the window's status lines.
struct StatusLine {
    int controlId = 0;
    std::string text;
};

// The status line a message sets, when it carries the PBX's or the Skype web host's reachability or the
// service's state; the window then takes it for nothing else.
std::optional<StatusLine> statusLine(const GATEMONMSG& message);

// What a row's update needs to know besides the message.
struct RowFacts {
    bool disabled = false; // the channel is disabled or its logon failed
    std::string currentSkypeUser;
    std::string configuredSkypeUser;
    bool skypeInstalled = false; // a Skype client is installed on the computer
    bool administrator = false;
    bool hostRunning = false; // the channel host program runs
    bool skypeRunning = false; // the channel's Skype client runs

    bool operator==(const RowFacts&) const = default;
};

// A row's new image and the new texts of columns 2 to 5 (Skype account, PBX status, Skype status, credit);
// an empty one is kept as it is.
struct RowUpdate {
    std::optional<int> image;
    std::array<std::optional<std::string>, 4> columns;

    const std::optional<std::string>& column(int index) const
    {
        return columns.at(static_cast<std::size_t>(index - 2));
    }
};

RowUpdate rowUpdate(const GATEMONMSG& message, const RowFacts& facts);

// The Skype-account column of a channel that has no Skype user: no client installed, the administrator
// still has to set one, or another user cannot.
std::string missingSkypeUserText(bool skypeInstalled, bool administrator);

// The Skype-status column of a channel that is stopped.
std::string stoppedSkypeStatusText(bool skypeInstalled);

} // namespace monitor
