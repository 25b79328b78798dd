/*
 * Loads and saves one channel's section through the table kProfileKeys, which load, save and
 * copyValues share. load reads and checks Account by hand first, then reads the rest of the table.
 */
#include "channel/config/TolvaneProfileParams.h"

#include "channel/config/IniKeyTable.h"
#include "platform/Wtoi.h"

#include <cstdio>
#include <span>

namespace {

using ProfileKey = IniKey<CTolvaneProfileParams>;
using Profile = CTolvaneProfileParams;

// The keys of a channel's section in the order a save writes them. "Account" comes first: without it the
// section is no channel and nothing else is read.
constexpr ProfileKey kProfileKeys[] = {
    {.name = "Account", .kind = ProfileKey::Number, .number = &Profile::account, .numberDefault = -1},
    {.name = "AuthUser", .kind = ProfileKey::Text, .text = &Profile::authUser},
    {.name = "AuthID", .kind = ProfileKey::Secret, .text = &Profile::authId},
    {.name = "AuthPass", .kind = ProfileKey::Secret, .text = &Profile::authPass},
    {.name = "LocalPort", .kind = ProfileKey::Number, .number = &Profile::localPort, .numberDefault = 0},
    {.name = "FromPrefix", .kind = ProfileKey::Text, .text = &Profile::fromPrefix},
};

} // namespace

std::string CTolvaneProfileParams::sectionNameAt(size_t index)
{
    char name[32];
    // At least two digits: index 3 gives "Channel03" and index 123 gives "Channel123". 32
    // characters hold any size_t.
    std::snprintf(name, sizeof name, "Channel%02zu", index);
    return name;
}

bool CTolvaneProfileParams::load()
{
    std::string text;
    readString("Account", text, "");
    if (text.empty()) return false;
    const int number = platform::wtoi(text);
    // Example: "7" makes account 7, while "0" or "100" leave the section unread.
    if (number < 1 || number > 99) return false;

    account = number;
    // subspan(1) skips Account, which is already read and checked, so the table's default of -1
    // cannot overwrite it.
    readIniKeys<CTolvaneProfileParams>(*this, *this, std::span(kProfileKeys).subspan(1));
    return true;
}

bool CTolvaneProfileParams::save(platform::IniFile& file, std::string& error) const
{
    // All six keys are written, Account first.
    return writeIniKeys<CTolvaneProfileParams>(*this, file, *this, kProfileKeys, error);
}

void CTolvaneProfileParams::copyValues(const CTolvaneProfileParams& other)
{
    copyIniKeys<CTolvaneProfileParams>(*this, other, kProfileKeys);
}
