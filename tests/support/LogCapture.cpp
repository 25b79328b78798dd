/*
 * Points the process logger at a file in a temporary folder for the object's life and parses that
 * file back into level-tagged records. The constructor counts the records present right after the
 * file is opened, and records() drops that many from the front. Destruction closes the logger, so
 * a later capture can open its own file.
 */
#include "LogCapture.h"

#include "LogReader.h"

#include "common/FileLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace vt_test {
namespace {

// Each word is padded to one width and ends in ": ", so the message starts right after it.
constexpr std::array<std::string_view, 4> kLevelWords = {"Info    : ", "Trace   : ", "Warning : ", "Error   : "};

// The level a line starts with, or an empty view for a line that continues the record before it.
std::string_view levelOf(std::string_view line)
{
    for (std::string_view word : kLevelWords) {
        if (line.starts_with(word)) return word;
    }
    return {};
}

std::string levelName(std::string_view word)
{
    return std::string(word.substr(0, word.find(' ')));
}

} // namespace

LogCapture::LogCapture() : m_path(m_folder.file("capture.log"))
{
    logger()->close();
    logger()->createLogfile(m_path.c_str(), "info warning error trace");
    // m_opening is still 0 here, so records() returns everything the logger wrote while opening
    // the file, and that count becomes the skip.
    m_opening = records().size();
}

LogCapture::~LogCapture()
{
    logger()->close();
}

std::string LogCapture::text() const
{
    return testsupport::readLog(m_path);
}

std::vector<LogCapture::Record> LogCapture::records() const
{
    std::vector<Record> result;
    const std::string all = text();
    std::string_view rest = all;
    while (!rest.empty()) {
        const size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        // Removing end + 2 drops the CRLF; a last line without one empties the view and ends the
        // loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        const std::string_view word = levelOf(line);
        if (!word.empty()) {
            result.push_back({levelName(word), std::string(line.substr(word.size()))});
        } else if (!result.empty()) {
            result.back().message += "\r\n" + std::string(line);
        }
    }
    result.erase(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(std::min(m_opening, result.size())));
    return result;
}

std::vector<std::string> LogCapture::messages(const std::string& level) const
{
    std::vector<std::string> result;
    for (const Record& record : records()) {
        if (record.level == level) result.push_back(record.message);
    }
    return result;
}

} // namespace vt_test
