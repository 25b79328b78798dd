#pragma once

#include "BridgeRig.h"
#include "HeardAudio.h"
#include "SenderHolds.h"

#include <string>
#include <vector>

namespace testsupport {

// One call through a running BridgeRig, as it went: every step with its outcome, the channel's states,
// what each side heard and the digits each side received. The Skype party and the extension each play
// their own tone and each send one DTMF digit.
struct BridgeCallReport {
    std::string title;
    std::vector<std::string> steps;    // "ok   extension answered" or "FAIL extension answered: ..."
    std::vector<std::string> states;   // the channel's state changes during the call
    std::vector<std::string> phoneEvents;
    HeardAudio skypeHeard;             // the Skype party's recording
    HeardAudio phoneHeard;             // the extension's recording
    SenderHolds skypeSent;             // when the Skype party's sound went out late
    std::string skypeDigits;           // digits the Skype party received
    long skypePacedOutFrames = 0;      // 20 ms frames to Skype the channel dropped for coming faster than real time
    bool ok = true;

    // Checks the audio and the digits against what each side sent: the tone at its frequency (within
    // 2 %), audible, without dropouts (level and dropouts not in the ThreadSanitizer build; dropouts only
    // when `dropoutsCount`; the extension's only where no hold of the Skype party's sender explains them),
    // and the other side's digit (none for a digit '\0': a call whose sides sent none). Failures become steps.
    void judge(double skypeToneHz, char skypeDigit, double phoneToneHz, char phoneDigit, bool dropoutsCount = true);
};

struct SkypeParty {
    std::string name;
    double toneHz;
    char digit;
};

// The 20 ms frames to Skype that `log` says the channel dropped for coming faster than real time: it passes
// the PBX's audio on at real time at most, and counts what it dropped in its log when the call ends.
long pacedOutFrames(const std::string& log);

// A Skype user calls the channel's Skype name, which rings the extension; the Skype user hangs up.
BridgeCallReport skypeCallsExtension(BridgeRig& rig, const SkypeParty& caller);
// The extension dials a Skype name, which the PBX hands to the channel; the extension hangs up.
BridgeCallReport extensionCallsSkype(BridgeRig& rig, const SkypeParty& callee);

// The report as the demo prints it.
std::string describe(const BridgeCallReport& report);

} // namespace testsupport
