/*
 * Builds the engine's one user-agent profile and answers what it supports. Default fills the
 * method list, the body types allowed per method, the option tags and the allowed events. The
 * query methods search these lists, and the header methods join them with ", " in insertion order,
 * so the order of the Add calls is the order in the headers.
 */
#include "engine/sip/MasterProfile.h"

#include <algorithm>
#include <iterator>
#include <strings.h>

namespace {

std::string join(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += ", ";
        out += item;
    }
    return out;
}

bool sameText(const std::string& a, const std::string& b)
{
    // Lengths are compared first, so strncasecmp over that length compares the whole strings;
    // "Text/Plain" then matches "text/plain".
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

} // namespace

MasterProfile MasterProfile::Default()
{
    MasterProfile p;
    // The Allow header then lists exactly these ten methods, in this order.
    p.ClearSupportedMethods();
    for (const char* m : {"INVITE", "ACK", "CANCEL", "OPTIONS", "BYE", "REGISTER", "SUBSCRIBE", "NOTIFY", "REFER", "INFO"})
        p.AddSupportedMethod(m);
    p.AddSupportedMimeType("NOTIFY", "text/plain");
    p.AddSupportedMimeType("NOTIFY", "message/sipfrag");
    p.AddSupportedMimeType("NOTIFY", "application/simple-message-summary");
    p.AddSupportedMimeType("NOTIFY", "application/pidf+xml");
    p.AddAllowedEvent("presence");
    p.AddAllowedEvent("message-summary");
    // The tunnel bridge's subscriptions; their NOTIFYs carry PIDF too.
    p.AddAllowedEvent("tunnel-info");
    p.AddSupportedMimeType("INFO", "application/simple-message-summary");
    p.AddSupportedMimeType("SUBSCRIBE", "application/simple-message-summary");
    p.AddSupportedOptionTag("replaces");
    p.AddSupportedMimeType("INFO", "application/dtmf");
    p.AddSupportedMimeType("INFO", "application/dtmf-relay");
    p.AddSupportedMimeType("INFO", "application/component-call-info");
    p.SetRinstanceEnabled(true);
    return p;
}

void MasterProfile::AddSupportedMimeType(std::string method, std::string mimeType)
{
    // Entries are appended without a duplicate check; a method may have several types.
    mimeTypes_.emplace_back(std::move(method), std::move(mimeType));
}

bool MasterProfile::IsMethodSupported(const std::string& method) const
{
    return std::find(methods_.begin(), methods_.end(), method) != methods_.end();
}

bool MasterProfile::IsMimeTypeSupported(const std::string& method, const std::string& mimeType) const
{
    // Method names compare exactly, case included; only the media type ignores case.
    return std::any_of(mimeTypes_.begin(), mimeTypes_.end(),
        [&](const auto& entry) { return entry.first == method && sameText(entry.second, mimeType); });
}

std::string MasterProfile::AllowHeader() const { return join(methods_); }

std::string MasterProfile::AllowHeaderOutsideCalls() const
{
    std::vector<std::string> methods;
    // Every REFER entry is dropped, and the other methods keep their order.
    std::copy_if(methods_.begin(), methods_.end(), std::back_inserter(methods),
        [](const std::string& method) { return method != "REFER"; });
    return join(methods);
}

std::string MasterProfile::SupportedHeader() const { return join(optionTags_); }

std::string MasterProfile::AllowEventsHeader() const { return join(events_); }
