/*
 * Compares codec names ignoring case and upper-cases letters in them.
 */
#include "engine/media/CodecNames.h"

#include <strings.h>

namespace CodecNames {

// Null on either side, even both, counts as unequal.
bool Equal(const char* a, const char* b)
{
    return a && b && ::strcasecmp(a, b) == 0;
}

std::string UpperCase(std::string name)
{
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

} // namespace CodecNames
