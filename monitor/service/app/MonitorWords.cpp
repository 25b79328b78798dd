/*
 * Collects the command line's "service" and "close" words: each argument is cut at every blank and
 * each piece is compared without regard to case, so one argument "SERVICE close" sets both flags.
 */
#include "monitor/service/app/MonitorWords.h"

#include "common/AsciiText.h"

#include <string_view>

namespace monitor {

MonitorWords scanMonitorWords(int argc, const char* const* argv)
{
    MonitorWords words;
    for (int i = 1; i < argc; ++i) {
        std::string_view rest(argv[i]);
        while (!rest.empty()) {
            const size_t blank = rest.find(' ');
            const std::string_view word = rest.substr(0, blank);
            if (common::equalsNoCaseAscii(word, "service"))
                words.service = true;
            else if (common::equalsNoCaseAscii(word, "close"))
                words.close = true;
            // No blank is left, so the argument is done.
            rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        }
    }
    return words;
}

} // namespace monitor
