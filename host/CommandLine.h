#pragma once

#include <string>
#include <string_view>

// The channel host's command line: the words "run" (operational) and "cfg" (configuration mode).
namespace host {

struct ChannelModeWords {
    bool run = false;
    bool cfg = false;

    bool startsChannel() const { return run || cfg; }
    bool configurationMode() const { return cfg; }
};

// Scans the text after the program name. Only a blank separates words, words compare without regard to
// case, and the scan stops at the first empty word (a leading blank or two blanks in a row) or when
// nothing follows a word's blank. The service and the monitor pass "run" or "run cfg".
ChannelModeWords scanCommandLine(std::string_view text);

// The text after the program name: the arguments joined by one blank each, as a process starter that
// builds one command line text from them would pass it.
std::string commandLineText(int argc, const char* const* argv);

} // namespace host
