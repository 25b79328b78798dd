/*
 * Runs several calls through the whole gateway at the same moment and judges each one. Every call
 * is placed with `skypectl call-in` on channel 2, 3 and so on, with a tone of its own and a
 * recording file. Then each call must reach CALL_ESTABLISHED on its extension and pass a `skypectl
 * wait`. After `talkSeconds` every call is hung up at once. Each call's close and written
 * recording are awaited, and both recordings of an answered call are analysed through
 * BridgeCallReport. The counts, dropouts and the smallest tone share go into the
 * CallsAtOnceResult.
 */
#include "CallsAtOnce.h"

#include "gateway/ToneWindows.h"
#include "support/BaresipPeer.h"
#include "support/BridgeCalls.h"
#include "support/SenderHolds.h"
#include "support/TrimmedText.h"
#include "support/WavFile.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace bench {

namespace {

// One bound, in seconds, used by every wait below: answer, `skypectl wait`, close and recording
// written.
constexpr int kWaitSeconds = 60;

// Each Skype party's tone, whole cycles in a 20 ms window and apart from the other calls' by 50 Hz.
int skypeToneHz(int call) { return 300 + 50 * call; }

// Counts the events of `type` that the phone has logged so far; the result is a baseline, so a
// later WaitEvent asks for one more than this and is not satisfied by an event an earlier call
// left behind.
int count(testsupport::BaresipPeer& phone, const std::string& type)
{
    int found = 0;
    for (const auto& event : phone.Events())
        found += event.type == type ? 1 : 0;
    return found;
}

} // namespace

CallsAtOnceResult RunCallsAtOnce(vt_gateway::WholeGatewayRun& run, int calls, double talkSeconds)
{
    CallsAtOnceResult result;
    // One placed call: `established` and `closed` are the event counts taken before placing it,
    // and `answered` records whether both sides came up, which decides if its audio is judged.
    struct Call {
        int channel = 0;
        testsupport::BaresipPeer* phone = nullptr;
        int extensionHz = 0;
        std::string id;
        std::string recording;
        int established = 0;
        int closed = 0;
        bool answered = false;
    };
    std::vector<Call> placed;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        Call call;
        // Call i uses channel i + 2; with calls = 3 that is channels 2, 3 and 4.
        call.channel = i + 2;
        const int extension = run.extensionOfChannel(call.channel);
        call.phone = &run.extension(extension);
        call.extensionHz = vt_gateway::extensionToneHz(extension);
        // Baselines are read before the call is placed, so the answer and close of this call are
        // what the waits below look for.
        call.established = count(*call.phone, "CALL_ESTABLISHED");
        call.closed = count(*call.phone, "CALL_CLOSED");
        const std::string caller = "caller.at.once" + std::to_string(i);
        call.recording = (run.recordingsFolder() / (caller + ".wav")).string();
        const ProgramResult made = run.skypectl(call.channel, {"call-in", caller, "--play",
                                                               "tone:" + std::to_string(skypeToneHz(i)), "--record",
                                                               call.recording});
        // The trimmed output of `call-in` is the call id used by `wait` and `hangup`; a non-zero
        // exit or an empty id records a failure, and the call never enters `placed`, so the later
        // loops skip it.
        call.id = testsupport::trimmed(made.out);
        if (made.exitCode != 0 || call.id.empty()) {
            result.failures.push_back("channel " + std::to_string(call.channel) + ": call not placed: " + made.err);
            continue;
        }
        placed.push_back(call);
    }
    result.placed = static_cast<int>(placed.size());
    for (Call& call : placed) {
        // Answered needs both the extension's new CALL_ESTABLISHED and a successful `skypectl
        // wait` on the call id; the `&&` skips the wait when the extension never saw the call.
        call.answered =
            call.phone->WaitEvent("CALL_ESTABLISHED", kWaitSeconds, call.established + 1) &&
            run.skypectl(call.channel, {"wait", call.id, "5", "--timeout", std::to_string(kWaitSeconds)}).exitCode == 0;
        result.answered += call.answered ? 1 : 0;
        if (!call.answered)
            result.failures.push_back("channel " + std::to_string(call.channel) + ": not answered");
    }
    // The time runs from before the first call was placed until the last answer check returned, so
    // it includes placing every call, and a wait that timed out adds its whole timeout.
    result.allAnsweredSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::duration<double>(talkSeconds));
    // Every call is hung up before any close is awaited, so the calls end together rather than one
    // after another.
    for (const Call& call : placed)
        run.skypectl(call.channel, {"hangup", call.id});
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Call& call = placed[i];
        const std::string who = "channel " + std::to_string(call.channel);
        // Close and a written recording are required of every placed call, answered or not; only
        // answered calls go on to be judged.
        if (!call.phone->WaitEvent("CALL_CLOSED", kWaitSeconds, call.closed + 1) ||
            !call.phone->WaitHeardWritten(kWaitSeconds)) {
            result.failures.push_back(who + ": the extension's call did not close or its recording was not written");
            continue;
        }
        if (!call.answered)
            continue;
        const testsupport::WavAudio skypeAudio = testsupport::ReadWav(call.recording);
        const testsupport::WavAudio phoneAudio = call.phone->Received();
        testsupport::BridgeCallReport report;
        report.skypeHeard = testsupport::analyseHeard(skypeAudio.samples, skypeAudio.rate);
        report.phoneHeard = testsupport::analyseHeard(phoneAudio.samples, phoneAudio.rate);
        report.skypeSent = testsupport::readSenderHolds(call.recording);
        const int callerHz = skypeToneHz(static_cast<int>(i));
        report.judge(callerHz, '\0', call.extensionHz, '\0');
        result.heardOk += report.ok ? 1 : 0;
        for (const std::string& step : report.steps)
            if (step.starts_with("FAIL"))
                result.failures.push_back(who + ": " + step);
        // Dropouts are the silent windows the analysis found in each side's audio, summed over all
        // judged calls.
        result.skypeSideDropouts += static_cast<int>(report.skypeHeard.silentWindows.size());
        result.extensionSideDropouts += static_cast<int>(report.phoneHeard.silentWindows.size());
        // Of the extension's silent windows, only those that no hold recorded for the caller's
        // sender accounts for are counted.
        result.unexplainedExtensionDropouts +=
            static_cast<int>(testsupport::unexplainedSilences(report.phoneHeard, report.skypeSent).size());
        // The result starts at 1.0 and keeps the minimum over every judged call. The caller's
        // recording is checked for the extension's tone, and the extension's audio for the
        // caller's tone.
        result.leastToneShare =
            std::min({result.leastToneShare,
                      vt_gateway::toneWindowShare(skypeAudio.samples, skypeAudio.rate, call.extensionHz),
                      vt_gateway::toneWindowShare(phoneAudio.samples, phoneAudio.rate, callerHz)});
    }
    return result;
}

} // namespace bench
