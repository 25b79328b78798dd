/*
 * Maps DTMF event numbers to their printable names, "X" outside 0 to 15.
 */
#include "engine/api/DtmfEvents.h"

const char* DTMFEventName(int event)
{
    static const char* const names[dtmf::kEventCount] = {
        "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "#", "A", "B", "C", "D"};
    return event >= 0 && event < dtmf::kEventCount ? names[event] : "X";
}
