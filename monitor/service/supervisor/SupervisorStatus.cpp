/*
 * Keeps the supervisor's status as a text file of key=value lines, written whole by atomic
 * replacement and parsed back strictly: a file counts only if all five keys appear, each value
 * parses completely and no other key is present. processStartTime reads a process's start time
 * from field 22 of /proc/PID/stat, and the status pairs it with the pid so a reader can tell
 * whether that pid still names the same process. StatusFileReporter takes its own pid and start
 * time once, at construction, and stamps every report with them.
 */
#include "monitor/service/supervisor/SupervisorStatus.h"

#include "monitor/service/service/ServicePaths.h"
#include "platform/AtomicFile.h"
#include "platform/ProcessTable.h"

#include <charconv>
#include <unistd.h>

namespace monitor {
namespace {

// Succeeds only when from_chars consumed the whole text: "", "12x" or a value out of the type's
// range all fail.
template <typename Number> bool parseNumber(std::string_view text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

// Example: state 4, pid 1234 gives "state=4\npid=1234\nstarttime=...\ncheckpoint=0\nwaithint=0\n";
// each line ends in a newline, which the parser consumes.
std::string formatSupervisorStatus(const SupervisorStatus& status)
{
    return "state=" + std::to_string(status.state) + "\npid=" + std::to_string(status.pid) +
           "\nstarttime=" + std::to_string(status.startTime) + "\ncheckpoint=" + std::to_string(status.checkPoint) +
           "\nwaithint=" + std::to_string(status.waitHint) + "\n";
}

std::optional<SupervisorStatus> parseSupervisorStatus(std::string_view text)
{
    SupervisorStatus status;
    unsigned seen = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The final newline empties the text, so no trailing empty line is read; an empty line
        // between others has no '=' and rejects the file.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        // Stays false for an unknown key, so any key beyond the five rejects the whole file; a
        // repeated key keeps its last value.
        bool parsed = false;
        if (key == "state") {
            parsed = parseNumber(value, status.state);
            seen |= 1;
        } else if (key == "pid") {
            parsed = parseNumber(value, status.pid);
            seen |= 2;
        } else if (key == "starttime") {
            parsed = parseNumber(value, status.startTime);
            seen |= 4;
        } else if (key == "checkpoint") {
            parsed = parseNumber(value, status.checkPoint);
            seen |= 8;
        } else if (key == "waithint") {
            parsed = parseNumber(value, status.waitHint);
            seen |= 16;
        }
        if (!parsed)
            return std::nullopt;
    }
    // 31 is the five bits 1|2|4|8|16: every key seen at least once, a positive pid and a state
    // within the service state range.
    if (seen != 31 || status.pid <= 0 || status.state < SERVICE_STOPPED || status.state > SERVICE_PAUSED)
        return std::nullopt;
    return status;
}

bool writeSupervisorStatus(const SupervisorStatus& status)
{
    return platform::replaceFileAtomically(supervisorStatusPath(), formatSupervisorStatus(status), 0644, nullptr);
}

std::optional<SupervisorStatus> readSupervisorStatus()
{
    std::string text;
    // Any outcome other than Read yields nothing, as a malformed file does.
    if (platform::readWholeFile(supervisorStatusPath(), text, nullptr) != platform::ReadStatus::Read)
        return std::nullopt;
    return parseSupervisorStatus(text);
}

std::optional<std::uint64_t> processStartTime(pid_t pid)
{
    std::string stat;
    if (platform::readWholeFile("/proc/" + std::to_string(pid) + "/stat", stat, nullptr) !=
        platform::ReadStatus::Read)
        return std::nullopt;
    std::uint64_t start = 0;
    if (!parseNumber(platform::procStatField(stat, 22), start))
        return std::nullopt;
    return start;
}

// The start time stays 0 when this process's own stat cannot be read.
StatusFileReporter::StatusFileReporter() : pid_(getpid()), startTime_(processStartTime(getpid()).value_or(0))
{
}

bool StatusFileReporter::report(const SERVICE_STATUS& status)
{
    // State, checkpoint and wait hint come from the report; pid and start time are this process's.
    return writeSupervisorStatus({status.currentState, pid_, startTime_, status.checkPoint, status.waitHint});
}

} // namespace monitor
