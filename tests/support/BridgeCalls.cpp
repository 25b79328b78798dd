/*
 * Drives one bridged call through a running BridgeRig and turns what happened into a
 * BridgeCallReport. skypeCallsExtension and extensionCallsSkype run a call step by step, each step
 * recorded through Steps into the report. Before a call they note how many reports, log bytes and
 * phone events exist, so collect() and the waits afterwards look only at this call. After hang-up,
 * collect() gathers the states, digits and recordings, judge() checks them against what each side
 * played, and describe() renders the report.
 */
#include "BridgeCalls.h"

#include "SkypeStandIn.h"
#include "ThreadSanitizerBuild.h"
#include "WaitUntil.h"
#include "WavFile.h"

#include "channel/state/GateMonMsg.h"
#include "support/TrimmedText.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

using namespace std::chrono_literals;

// Shared by every wait here, and passed to skypectl's wait as its timeout.
constexpr int kWaitSeconds = 30;
// Relative: a 1000 Hz tone passes when heard anywhere from 980 to 1020 Hz.
constexpr double kFrequencyTolerance = 0.02;
constexpr double kAudibleDbfs = -35.0;
constexpr auto kTalkBeforeDigit = 1500ms;
// Long enough for the extension's own digit, which it plays 2.5 s into the call, and some tone after it.
constexpr auto kTalkAfterDigit = 4000ms;

// What the channel logs when a call ends in which PBX audio came faster than real time, followed by the count
// of frames it dropped for that.
constexpr char kPacedOutLog[] = "PBX audio came faster than real time: ";

// Appends outcomes to one report; the report's ok flag stays false once any check fails.
class Steps {
public:
    explicit Steps(BridgeCallReport& report) : report_(report) {}

    // Records the step; false (and the report failed) when it did not succeed.
    bool check(const std::string& step, bool ok, const std::string& why = "")
    {
        // The "ok   " and "FAIL " prefixes are the same width, so the steps line up in describe();
        // a reason is appended only to failures.
        report_.steps.push_back((ok ? "ok   " : "FAIL ") + step + (ok || why.empty() ? "" : ": " + why));
        report_.ok = report_.ok && ok;
        return ok;
    }

    // Notes are indented past the prefix so they read as detail under the step before them.
    void note(const std::string& text) { report_.steps.push_back("     " + text); }

private:
    BridgeCallReport& report_;
};

using testsupport::trimmed;

// skypectl exits 0 once call `id` reaches `status` within kWaitSeconds, so a timeout reads as
// false.
bool skypeWait(BridgeRig& rig, const std::string& id, int status)
{
    return rig.skypectl({"wait", id, std::to_string(status), "--timeout", std::to_string(kWaitSeconds)}).exitCode == 0;
}

// Gaps that a hold of the Skype party's sender explains (`sent`, null for a side it does not feed) are the
// computer's, not the gateway's; the rest fail.
void checkDropouts(Steps& log, const std::string& who, const HeardAudio& heard, const SenderHolds* sent)
{
    // With no sender holds to go by, every silent window counts against the side.
    const std::size_t unexplained = sent ? unexplainedSilences(heard, *sent).size() : heard.silentWindows.size();
    const std::string holds = sent ? describeHolds(heard, *sent) : "";
    if (!holds.empty())
        log.note("the Skype party's sender was " + holds);
    std::string why = std::to_string(unexplained) + " silent 20 ms windows";
    if (sent)
        why += " that no hold of the Skype party's sender explains";
    why += " (" + (heard.silences.empty() ? std::string("no silences") : "silent at " + heard.silences);
    if (sent)
        why += holds.empty() ? "; the sender was never held up" : "; the sender was " + holds;
    log.check(who + " heard it without dropouts", unexplained == 0, why + ")");
}

HeardAudio heardIn(const WavAudio& audio) { return analyseHeard(audio.samples, audio.rate); }

void collect(BridgeRig& rig, BridgeCallReport& report, std::size_t fromReport, std::size_t fromLog,
             const std::string& skypeId, const std::string& recording)
{
    const auto all = rig.reports();
    for (std::size_t i = fromReport; i < all.size(); ++i) {
        // Code 0 is skipped so only real state changes appear in the states line.
        if (all[i].code != 0)
            report.states.push_back(channelStateName(all[i].code) + (all[i].peer.empty() ? "" : " [" + all[i].peer + "]"));
    }
    for (const auto& call : rig.skypeCalls())
        if (std::to_string(call.id) == skypeId)
            report.skypeDigits = call.digits;
    report.skypeHeard = heardIn(ReadWav(recording));
    report.skypeSent = readSenderHolds(recording);
    report.phoneHeard = heardIn(rig.phone().Received());
    const char digit = rig.options().extensionDigit;
    // Frames dropped for pacing are read only when they matter: the extension sent a digit and the
    // Skype recording lacks it.
    if (digit && report.skypeHeard.digits.find(digit) == std::string::npos) {
        // The drops are logged once the channel has let the call's audio go, which may come after its report.
        waitUntil(
            [&] {
                const std::string log = rig.channelLog();
                // A log shorter than `fromLog` (a restarted channel writes it anew) counts as
                // empty rather than failing substr. Only lines of this call are summed, so an
                // earlier call's drops cannot excuse this one.
                report.skypePacedOutFrames = pacedOutFrames(log.size() > fromLog ? log.substr(fromLog) : "");
                return report.skypePacedOutFrames > 0;
            },
            std::chrono::seconds(5));
    }
}

std::string findSkypeCall(BridgeRig& rig, const std::string& peer)
{
    std::string id;
    waitUntil(
        [&] {
            for (const auto& call : rig.skypeCalls())
                if (call.peer == peer && (call.kind == 1 || call.kind == 3))
                    id = std::to_string(call.id);
            return !id.empty();
        },
        std::chrono::seconds(kWaitSeconds));
    return id;
}

} // namespace

// Sums the number after every occurrence of kPacedOutLog, so a log of two calls ending "...: 3"
// and "...: 4" gives 7; text that is not a number there adds 0.
long pacedOutFrames(const std::string& log)
{
    long frames = 0;
    // Searching on from at + 1 moves past each match, so the loop ends at the last occurrence.
    for (auto at = log.find(kPacedOutLog); at != std::string::npos; at = log.find(kPacedOutLog, at + 1))
        frames += std::strtol(log.c_str() + at + std::strlen(kPacedOutLog), nullptr, 10);
    return frames;
}

// skypeTone/skypeDigit are what the Skype party sent and so what the extension should hear; the
// phone values are what the Skype party should hear.
void BridgeCallReport::judge(double skypeToneHz, char skypeDigit, double phoneToneHz, char phoneDigit,
                             bool dropoutsCount)
{
    Steps log(*this);
    auto checkHeard = [&](const std::string& who, const HeardAudio& heard, double hz, char digit,
                          const SenderHolds* sent, long pacedOut) {
        log.note(who + " heard " + describe(heard));
        // The check is symmetric about the expected tone; the failure reason gives the tone in
        // whole hertz.
        log.check(who + " heard the other side's tone", std::fabs(heard.frequencyHz - hz) <= hz * kFrequencyTolerance,
                    "expected " + std::to_string(static_cast<int>(hz)) + " Hz");
        // Level and dropouts are skipped in the ThreadSanitizer build, where everything runs
        // slower; tone and digits are still checked.
        if (!kThreadSanitizerBuild) {
            log.check(who + " heard it loud enough", heard.levelDbfs > kAudibleDbfs);
            if (dropoutsCount)
                checkDropouts(log, who, heard, sent);
        }
        // A digit '\0' means this side sent none, so nothing more is checked for it.
        if (!digit)
            return;
        const std::string heardDigit = who + " heard digit " + std::string(1, digit);
        // A burst after the computer held up the extension's sender or the channel's receiver is dropped but for
        // a few frames: the digit's tone may be among them. The digit itself must still arrive (checked below).
        if (heard.digits.find(digit) == std::string::npos && pacedOut > 0)
            log.note("not " + heardDigit + ": its tone may be among the " + std::to_string(pacedOut) +
                     " frames the channel dropped for coming faster than real time");
        else
            log.check(heardDigit, heard.digits.find(digit) != std::string::npos);
    };
    // The Skype party hears the phone, whose sender the stand-in does not time: its gaps are not excused.
    checkHeard("Skype party", skypeHeard, phoneToneHz, phoneDigit, nullptr, skypePacedOutFrames);
    // The extension's dropouts are weighed against the Skype party's sender holds, since that
    // sender feeds what the extension hears.
    checkHeard("extension", phoneHeard, skypeToneHz, skypeDigit, &skypeSent, 0);
    // Apart from hearing the digit in band, the Skype party's client must also have received it as
    // a digit.
    if (phoneDigit)
        log.check("Skype party received digit " + std::string(1, phoneDigit) + " [" + skypeDigits + "]",
                  skypeDigits.find(phoneDigit) != std::string::npos);
}

// Placing the call is the only step whose failure ends the run early; an unanswered call is still
// hung up and collected but not judged.
BridgeCallReport skypeCallsExtension(BridgeRig& rig, const SkypeParty& caller)
{
    BridgeCallReport report;
    report.title = "Skype user " + caller.name + " calls extension " + rig.options().extension + " through " +
                   rig.options().skypeUser;
    Steps steps(report);
    // Baselines taken before the call: reports, log bytes and phone events after them belong to
    // this call.
    const std::size_t fromReport = rig.reportCount();
    const std::size_t fromLog = rig.channelLog().size();
    const std::size_t fromEvents = rig.phone().Events().size();
    const std::string recording = rig.file(caller.name + "-heard.wav");
    const ProgramResult call = rig.skypectl({"call-in", caller.name, "--play",
                                             "tone:" + std::to_string(static_cast<int>(caller.toneHz)), "--record",
                                             recording});
    // skypectl prints the new call's id; without one no later command can name the call.
    const std::string id = trimmed(call.out);
    if (!steps.check("Skype call placed (id " + id + ")", call.exitCode == 0 && !id.empty(), call.err))
        return report;
    const bool answered = steps.check("extension rang and answered", rig.phone().WaitEstablished(kWaitSeconds));
    if (answered) {
        steps.check("Skype call answered by the channel", skypeWait(rig, id, 5));
        steps.check("channel reports talking", rig.waitForState(GMS_TALKING, std::chrono::seconds(kWaitSeconds), fromReport) >= 0);
        // The digit goes 1.5 s into the talk, then 4 s more, so the extension's own digit at 2.5 s
        // falls inside the call.
        std::this_thread::sleep_for(kTalkBeforeDigit);
        steps.check("Skype user pressed " + std::string(1, caller.digit),
                    rig.skypectl({"dtmf", id, std::string(1, caller.digit)}).exitCode == 0);
        std::this_thread::sleep_for(kTalkAfterDigit);
    }
    // Hang-up and the on-hook wait run even after a failed answer, so the next call starts from an
    // idle channel.
    steps.check("Skype user hung up", rig.skypectl({"hangup", id}).exitCode == 0);
    steps.check("extension followed", rig.phone().WaitClosed(kWaitSeconds));
    steps.check("channel reports on hook", rig.waitForState(GMS_ON_HOOK, std::chrono::seconds(kWaitSeconds), fromReport) >= 0);
    collect(rig, report, fromReport, fromLog, id, recording);
    const auto events = rig.phone().Events();
    // Only events after the baseline are kept, each as its type and any parameter.
    for (std::size_t i = fromEvents; i < events.size(); ++i)
        report.phoneEvents.push_back(events[i].type + (events[i].param.empty() ? "" : " " + events[i].param));
    if (answered)
        report.judge(caller.toneHz, caller.digit, rig.options().extensionToneHz, rig.options().extensionDigit,
                     rig.options().judgeDropouts);
    return report;
}

// Sets up the Skype callee first, then dials from the extension and waits for the channel to place
// the Skype call.
BridgeCallReport extensionCallsSkype(BridgeRig& rig, const SkypeParty& callee)
{
    BridgeCallReport report;
    report.title = "extension " + rig.options().extension + " calls Skype user " + callee.name + " through " +
                   rig.options().skypeUser;
    Steps steps(report);
    const std::size_t fromReport = rig.reportCount();
    const std::size_t fromLog = rig.channelLog().size();
    const auto before = rig.phone().Events();
    const std::string recording = rig.file(callee.name + "-heard.wav");
    const ProgramResult peer = rig.skypectl({"peer", callee.name, "--answer", "after=1", "--play",
                                             "tone:" + std::to_string(static_cast<int>(callee.toneHz)), "--record",
                                             recording});
    if (!steps.check("Skype user " + callee.name + " answers after 1 s", peer.exitCode == 0, peer.err))
        return report;
    // Counting the events already there lets the waits below ask for one more of each than before,
    // not an earlier call's.
    int established = 0;
    int closed = 0;
    for (const auto& event : before) {
        established += event.type == "CALL_ESTABLISHED";
        closed += event.type == "CALL_CLOSED";
    }
    // The PBX hands a name it does not know to the channel, so dialling the Skype name at the
    // PBX's port reaches it.
    const std::string uri = "sip:" + callee.name + "@127.0.0.1:" + std::to_string(rig.pbx().Port());
    if (!steps.check("extension dialled " + uri, rig.phone().Dial(uri)))
        return report;
    const std::string id = findSkypeCall(rig, callee.name);
    if (!steps.check("channel placed the Skype call (id " + id + ")", !id.empty()))
        return report;
    // The extension's answer is not awaited when the Skype user's was not.
    const bool answered = steps.check("Skype user answered", skypeWait(rig, id, 5)) &&
                          steps.check("extension's call answered",
                                      rig.phone().WaitEvent("CALL_ESTABLISHED", kWaitSeconds, established + 1));
    if (answered) {
        steps.check("channel reports talking", rig.waitForState(GMS_TALKING, std::chrono::seconds(kWaitSeconds), fromReport) >= 0);
        std::this_thread::sleep_for(kTalkBeforeDigit);
        steps.check("Skype user pressed " + std::string(1, callee.digit),
                    rig.skypectl({"dtmf", id, std::string(1, callee.digit)}).exitCode == 0);
        std::this_thread::sleep_for(kTalkAfterDigit);
    }
    steps.check("extension hung up", rig.phone().Hangup());
    steps.check("extension's call closed", rig.phone().WaitEvent("CALL_CLOSED", kWaitSeconds, closed + 1));
    // The channel should end the Skype call once the extension hangs up.
    steps.check("Skype call followed", skypeWait(rig, id, 7));
    steps.check("channel reports on hook", rig.waitForState(GMS_ON_HOOK, std::chrono::seconds(kWaitSeconds), fromReport) >= 0);
    collect(rig, report, fromReport, fromLog, id, recording);
    const auto events = rig.phone().Events();
    for (std::size_t i = before.size(); i < events.size(); ++i)
        report.phoneEvents.push_back(events[i].type + (events[i].param.empty() ? "" : " " + events[i].param));
    if (answered)
        report.judge(callee.toneHz, callee.digit, rig.options().extensionToneHz, rig.options().extensionDigit,
                     rig.options().judgeDropouts);
    return report;
}

// One header line, one line per step, the state changes joined by arrows, the extension's events
// by commas, then the overall result.
std::string describe(const BridgeCallReport& report)
{
    std::ostringstream out;
    out << "== " << report.title << "\n";
    for (const auto& step : report.steps)
        out << "   " << step << "\n";
    out << "   channel states: ";
    for (std::size_t i = 0; i < report.states.size(); ++i)
        out << (i ? " -> " : "") << report.states[i];
    out << "\n   extension events: ";
    for (std::size_t i = 0; i < report.phoneEvents.size(); ++i)
        out << (i ? ", " : "") << report.phoneEvents[i];
    out << "\n   result: " << (report.ok ? "ok" : "FAILED") << "\n";
    return out.str();
}

} // namespace testsupport
