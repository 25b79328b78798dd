/*
 * Joins the arguments after the program name with single blanks and scans the result word by word,
 * setting the cfg or run flag for each word that matches in any letter case; any other word is
 * passed over.
 */
#include "host/CommandLine.h"

#include <algorithm>

namespace host {
namespace {

bool sameWord(std::string_view word, std::string_view expected)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return word.size() == expected.size() &&
           std::equal(word.begin(), word.end(), expected.begin(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

} // namespace

ChannelModeWords scanCommandLine(std::string_view text)
{
    ChannelModeWords words;
    for (;;) {
        const size_t blank = text.find(' ');
        const std::string_view word = text.substr(0, blank);
        if (word.empty())
            break;
        if (sameWord(word, "cfg"))
            words.cfg = true;
        else if (sameWord(word, "run"))
            words.run = true;
        // For "run cfg" the blank at index 3 lets "cfg" be scanned next, while for "run " that
        // blank is the last character and the scan ends.
        if (blank == std::string_view::npos || blank + 1 == text.size())
            break;
        text.remove_prefix(blank + 1);
    }
    return words;
}

std::string commandLineText(int argc, const char* const* argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    return text;
}

} // namespace host
