/*
 * Records a sender's timing under one mutex, so the sender's thread can write while another thread
 * reads. soundSent keeps only the first deadline passed to it, lateTick appends every late tick,
 * and text formats both as lines.
 */
#include "skype/SendTiming.h"

namespace skype {

namespace {

long long milliseconds(std::chrono::steady_clock::duration d)
{
    // Truncates toward zero: 1.9 ms prints as 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

} // namespace

void SendTiming::soundSent(Clock::time_point deadline)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!soundFrom_)
        soundFrom_ = deadline;
}

void SendTiming::lateTick(Clock::time_point deadline, Clock::duration late)
{
    std::lock_guard<std::mutex> lock(mutex_);
    late_.emplace_back(deadline, late);
}

std::string SendTiming::text() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    if (soundFrom_)
        out += "sound-from " + std::to_string(milliseconds(soundFrom_->time_since_epoch())) + "\n";
    for (const auto& [deadline, late] : late_)
        out += "late " + std::to_string(milliseconds(deadline.time_since_epoch())) + " " +
               std::to_string(milliseconds(late)) + "\n";
    return out;
}

} // namespace skype
