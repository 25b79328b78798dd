#include "channel/skypeclient/SkypeUserProfile.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace {

// The text between `open` and the next `close`; false when either is missing.
bool between(const std::string& text, const std::string& open, const std::string& close, std::string& inner)
{
    const std::size_t start = text.find(open);
    if (start == std::string::npos)
        return false;
    const std::size_t end = text.find(close, start + open.size());
    if (end == std::string::npos)
        return false;
    inner = text.substr(start + open.size(), end - start - open.size());
    return true;
}

} // namespace

bool CSkypeUserProfile::readDefaultUser(const std::string& skypeFolder, std::string* user)
{
    user->clear();
    std::string text;
    if (platform::readWholeFile(skypeFolder + "shared.xml", text, nullptr) != platform::ReadStatus::Read)
        return false;
    return parseDefaultUser(std::move(text), user);
}

bool CSkypeUserProfile::parseDefaultUser(std::string text, std::string* user)
{
    user->clear();
    // The file is read up to its first NUL, as a C string.
    text.resize(std::min(text.size(), text.find('\0')));
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string name;
    if (!between(text, "<default>", "</default>", name))
        return false;
    if (text.find("<savecredentials>") == std::string::npos) {
        *user = name;
        return true;
    }
    std::string saved;
    if (!between(text, "<savecredentials>", "</savecredentials>", saved))
        return false;
    // Read as a decimal number: leading blanks and trailing text are allowed, as atoi allows them.
    const std::size_t digits = saved.find_first_not_of(" \t\r\n");
    int value = 0;
    if (digits != std::string::npos)
        std::from_chars(saved.data() + digits, saved.data() + saved.size(), value);
    if (value != 1)
        return false;
    *user = name;
    return true;
}
