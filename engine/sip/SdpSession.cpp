/*
 * Implements the lookups and edits of the SDP model types. Searches are linear and match names
 * exactly, case included. Find functions return the first match as a pointer into the owning
 * vector, valid until that vector changes; AttributeValues copies all matches in order.
 */
#include "engine/sip/SdpSession.h"

#include <algorithm>

int SdpFormat::PayloadType() const
{
    // Only one to three ASCII digits count, which keeps stoi within range. "96" gives 96, "007"
    // gives 7, and "128", "0128", "t38" and "" give -1.
    if (id.empty() || id.size() > 3 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    const int value = std::stoi(id);
    return value <= 127 ? value : -1;
}

const SdpAttribute* SdpMedia::FindAttribute(const std::string& attributeName) const
{
    for (const auto& attribute : attributes) {
        if (attribute.name == attributeName)
            return &attribute;
    }
    return nullptr;
}

std::vector<std::string> SdpMedia::AttributeValues(const std::string& attributeName) const
{
    std::vector<std::string> values;
    for (const auto& attribute : attributes) {
        if (attribute.name == attributeName)
            values.push_back(attribute.value);
    }
    return values;
}

void SdpMedia::AddAttribute(std::string attributeName, std::string value)
{
    attributes.push_back(SdpAttribute {std::move(attributeName), std::move(value)});
}

void SdpMedia::RemoveAttribute(const std::string& attributeName)
{
    // Removes every attribute of that name, not only the first.
    std::erase_if(attributes, [&](const SdpAttribute& a) { return a.name == attributeName; });
}

const SdpAttribute* SdpSession::FindAttribute(const std::string& attributeName) const
{
    for (const auto& attribute : attributes) {
        if (attribute.name == attributeName)
            return &attribute;
    }
    return nullptr;
}

const std::string& SdpSession::ConnectionOf(const SdpMedia& medium) const
{
    // A medium's own c= address overrides the session one. The returned reference may be empty
    // when neither is set.
    return medium.connectionAddress.empty() ? connectionAddress : medium.connectionAddress;
}
