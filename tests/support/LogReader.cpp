/*
 * Reads the logger's UTF-16LE files as UTF-8 text and splits them into messages; waitForLogText
 * polls readLog, and loggedSlaves replays registration and removal messages such as those
 * logMessages returns.
 */
#include "support/LogReader.h"

#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "platform/TextCodec.h"


namespace testsupport {

std::string readLog(const std::filesystem::path& path)
{
    const std::string bytes = vt_test::readFileIfAny(path.string());
    // A file shorter than the byte-order mark, or without it, reads as empty text, so a waiter
    // simply keeps polling.
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0)
        return {};
    return platform::utf16ToUtf8(platform::leBytesToUtf16(std::string_view(bytes).substr(2)));
}

bool waitForLogText(const std::filesystem::path& path, std::string_view text, std::chrono::milliseconds deadline)
{
    return waitUntil([&] { return readLog(path).find(text) != std::string::npos; }, deadline);
}

std::vector<std::string> logMessages(const std::filesystem::path& path)
{
    static constexpr std::string_view kSeparator = " : ";
    const std::string text = readLog(path);
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view record = std::string_view(text).substr(start, end - start);
        const size_t separator = record.find(kSeparator);
        // A record with no " : " is kept whole; otherwise everything up to the first separator is
        // cut, so a message that itself contains " : " stays intact.
        messages.emplace_back(separator == std::string_view::npos ? record : record.substr(separator + kSeparator.size()));
        // After a last record with no CRLF, start becomes size + 2, which ends the loop.
        start = end + 2;
    }
    return messages;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> loggedSlaves(const std::vector<std::string>& messages)
{
    static const std::string kPrefix = "Slave channel [";
    static const std::string kCame = "] has been registered";
    static const std::string kWent = "] has been removed";
    std::vector<std::string> names;
    for (const std::string& message : messages) {
        if (!message.starts_with(kPrefix))
            continue;
        const bool came = message.ends_with(kCame);
        if (!came && !message.ends_with(kWent))
            continue;
        const std::size_t end = message.size() - (came ? kCame : kWent).size();
        const std::string name = message.substr(kPrefix.size(), end - kPrefix.size());
        // Erasing before adding keeps each name once: "Slave channel [A] has been registered"
        // twice leaves one A, moved to the end; removing a name never added changes nothing.
        std::erase(names, name);
        if (came)
            names.push_back(name);
    }
    return names;
}

} // namespace testsupport
