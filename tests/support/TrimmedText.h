#pragma once

// A program's printed answer without its line end (skypectl prints one value per line).

#include <string>

namespace testsupport {

inline std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace testsupport
