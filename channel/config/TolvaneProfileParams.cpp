#include "channel/config/TolvaneProfileParams.h"

#include "channel/config/IniKeyTable.h"
#include "platform/Wtoi.h"

#include <cstdio>
#include <span>

namespace {

using Key = IniKey<CTolvaneProfileParams>;
using P = CTolvaneProfileParams;

// The keys of a channel's section in the order a save writes them. "Account" comes first: without it the
// section is no channel and nothing else is read.
constexpr Key kKeys[] = {
    {.name = "Account", .kind = Key::Number, .number = &P::account, .numberDefault = -1},
    {.name = "AuthUser", .kind = Key::Text, .text = &P::authUser},
    {.name = "AuthID", .kind = Key::Secret, .text = &P::authId},
    {.name = "AuthPass", .kind = Key::Secret, .text = &P::authPass},
    {.name = "LocalPort", .kind = Key::Number, .number = &P::localPort, .numberDefault = 0},
    {.name = "FromPrefix", .kind = Key::Text, .text = &P::fromPrefix},
};

} // namespace

std::string CTolvaneProfileParams::sectionNameAt(size_t index)
{
    char name[32];
    std::snprintf(name, sizeof name, "Channel%02zu", index);
    return name;
}

bool CTolvaneProfileParams::load()
{
    std::string text;
    readString("Account", text, "");
    if (text.empty()) return false;
    const int number = platform::wtoi(text);
    if (number < 1 || number > 99) return false;

    account = number;
    readIniKeys<CTolvaneProfileParams>(*this, *this, std::span(kKeys).subspan(1));
    return true;
}

bool CTolvaneProfileParams::save(platform::IniFile& file, std::string& error) const
{
    return writeIniKeys<CTolvaneProfileParams>(*this, file, *this, kKeys, error);
}

void CTolvaneProfileParams::copyValues(const CTolvaneProfileParams& other)
{
    copyIniKeys<CTolvaneProfileParams>(*this, other, kKeys);
}
