#include "engine/sip/PresenceRecord.h"

#include "common/AsciiText.h"

#include <climits>
#include <cstdint>
#include <limits>
#include <string_view>

namespace {

std::string attribute(const PidfTuple& tuple, const char* name)
{
    auto it = tuple.attributes.find(name);
    return it == tuple.attributes.end() ? std::string() : it->second;
}

// Leading white space, an optional sign, then digits up to the first other character. A value past the
// type's range stays at its largest (or smallest) value rather than wrapping.
template <class T>
T leadingDecimal(std::string_view text, bool allowMinus)
{
    size_t at = 0;
    while (at < text.size() && common::isAsciiSpace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || (allowMinus && text[at] == '-'))) {
        negative = text[at] == '-';
        ++at;
    }
    using Wide = unsigned long long;
    const Wide limit = negative ? Wide(std::numeric_limits<T>::max()) + 1 : Wide(std::numeric_limits<T>::max());
    Wide value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const unsigned digit = static_cast<unsigned>(text[at] - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    if (!negative)
        return static_cast<T>(value);
    return value == 0 ? T(0) : static_cast<T>(-static_cast<long long>(value - 1) - 1);
}

} // namespace

PresenceTuple PresenceTupleOf(const PidfTuple& tuple, std::int64_t sequence)
{
    PresenceTuple record;
    record.id = tuple.id;
    record.dn = attribute(tuple, "dn");
    record.type = attribute(tuple, "type");
    record.action = attribute(tuple, "action");
    record.otherDn = attribute(tuple, "other-dn");
    record.note = tuple.note;
    record.contact = tuple.contact;
    record.timestamp = leadingDecimal<std::uint64_t>(tuple.timestamp, false);
    const std::string away = attribute(tuple, "away");
    // The integer's low 8 bits, as the listener's field holds them.
    record.away = away.empty() ? 255 : static_cast<std::uint8_t>(leadingDecimal<int>(away, true) & 0xFF);
    record.open = IsOpen(tuple) ? 1 : 0;
    record.sequence = sequence;
    record.timestampAgain = record.timestamp;
    record.attributes = tuple.attributes;
    return record;
}
