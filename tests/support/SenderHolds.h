#pragma once

#include "HeardAudio.h"

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// When the Skype stand-in's audio sender of a call was held up by the computer, as the stand-in writes it
// beside the call's recording (the recording's name with ".sent"), in milliseconds of its steady clock.
struct SenderHolds {
    struct Hold {
        double atMs = 0; // the deadline of the first frame that went out late
        double ms = 0;   // how long nothing went out after it
    };
    bool read = false;                 // the file was there
    std::optional<double> soundFromMs; // the deadline of the first frame with sound
    std::vector<Hold> holds;           // in order, overlapping late ticks merged
};

// The holds of the call recorded at `recording` (nothing read when the stand-in wrote none).
SenderHolds readSenderHolds(const std::string& recording);
// The same from the file's text.
SenderHolds parseSenderHolds(const std::string& text);

// The silent 20 ms windows of `heard` (a recording of the stand-in's sound, relayed) that no hold of the
// sender explains. The gateway repeats the last frame for up to 60 ms of a sender's silence, so a hold of
// H ms explains at most ceil((H - 60) / 20) windows, lying within the hold on the recording's time line.
// That time line is set by the first sound: the recording's first sound is the sender's first sound,
// whatever the delay of the path between, which the hold's silence has too.
std::vector<int> unexplainedSilences(const HeardAudio& heard, const SenderHolds& sent);

// "held at 3.40 s for 0.10 s, ..." on the recording's time line of `heard`, "" when there was no hold.
std::string describeHolds(const HeardAudio& heard, const SenderHolds& sent);

} // namespace testsupport
