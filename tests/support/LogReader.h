#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A log file's text as UTF-8 (the file is UTF-16LE after the byte-order mark); empty when it cannot be read.
std::string readLog(const std::filesystem::path& path);

// Polls the log until it holds `text` or the deadline (generous: it only bounds a hang) passes.
bool waitForLogText(const std::filesystem::path& path, std::string_view text,
                    std::chrono::milliseconds deadline = std::chrono::seconds(60));

// The messages of the log's records, in order, without time prefix and level word ("Info    : " ...).
std::vector<std::string> logMessages(const std::filesystem::path& path);

// Whether one of `lines` is exactly `line`.
bool hasLine(const std::vector<std::string>& lines, const std::string& line);

// A master channel's free slaves as its log messages last told them, in the order they came: each
// "Slave channel [X] has been registered" adds X, each "... has been removed" takes it out again.
std::vector<std::string> loggedSlaves(const std::vector<std::string>& messages);

} // namespace testsupport
