#include "SenderHolds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

constexpr double kWindowMs = 20;
// What the gateway fills of a sender's silence by repeating its last frame.
constexpr double kConcealedMs = 60;
// How far a silence may lie from its hold on the recording's time line, either way: the first sound marks
// the sender's first frame only to within a window, and when the Skype side answers first the extension
// starts hearing after the sender started (its recording begins with sound), by the time the answer takes
// to reach it, which a loaded computer stretches.
constexpr double kToleranceMs = 200;

// The recording's time of a moment of the sender's clock.
double onRecording(const HeardAudio& heard, const SenderHolds& sent, double senderMs)
{
    return heard.firstSoundWindow * kWindowMs + (senderMs - *sent.soundFromMs);
}

} // namespace

SenderHolds parseSenderHolds(const std::string& text)
{
    SenderHolds sent;
    sent.read = true;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        double at = 0;
        double late = 0;
        words >> key >> at;
        if (key == "sound-from" && words) {
            sent.soundFromMs = at;
        } else if (key == "late" && (words >> late)) {
            // The ticks after a hold are late too, by less each, until the sender has caught up.
            if (!sent.holds.empty() && at <= sent.holds.back().atMs + sent.holds.back().ms)
                sent.holds.back().ms = std::max(sent.holds.back().ms, at + late - sent.holds.back().atMs);
            else
                sent.holds.push_back({at, late});
        }
    }
    return sent;
}

SenderHolds readSenderHolds(const std::string& recording)
{
    std::ifstream in(recording + ".sent");
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parseSenderHolds(text.str());
}

std::vector<int> unexplainedSilences(const HeardAudio& heard, const SenderHolds& sent)
{
    std::vector<int> left = heard.silentWindows;
    if (!sent.soundFromMs || heard.firstSoundWindow < 0)
        return left;
    for (const auto& hold : sent.holds) {
        int explains = hold.ms > kConcealedMs ? static_cast<int>(std::ceil((hold.ms - kConcealedMs) / kWindowMs)) : 0;
        const double from = onRecording(heard, sent, hold.atMs) - kToleranceMs;
        const double to = onRecording(heard, sent, hold.atMs + hold.ms) + kToleranceMs;
        std::erase_if(left, [&](int window) {
            const double at = window * kWindowMs;
            if (explains == 0 || at < from || at + kWindowMs > to)
                return false;
            --explains;
            return true;
        });
    }
    return left;
}

std::string describeHolds(const HeardAudio& heard, const SenderHolds& sent)
{
    std::string out;
    for (const auto& hold : sent.holds) {
        char text[64];
        if (sent.soundFromMs && heard.firstSoundWindow >= 0)
            std::snprintf(text, sizeof text, "held at %.2f s for %.2f s", onRecording(heard, sent, hold.atMs) / 1000,
                          hold.ms / 1000);
        else
            std::snprintf(text, sizeof text, "held %.2f s before any sound", hold.ms / 1000);
        out += (out.empty() ? "" : ", ") + std::string(text);
    }
    return out;
}

} // namespace testsupport
