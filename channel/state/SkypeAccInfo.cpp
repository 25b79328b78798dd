/*
 * Builds one slave-list record; gateMonSetText cuts and zero-fills the name.
 */
#include "channel/state/SkypeAccInfo.h"

SKYPEACCINFO makeSkypeAccInfo(bool registered, std::string_view skypeName)
{
    SKYPEACCINFO record;
    record.registered = registered ? 1 : 0;
    gateMonSetText(record.skypeName, skypeName);
    return record;
}
