#pragma once

#include <optional>
#include <string>
#include <string_view>

// A PBX's request, in a plain-text NOTIFY, that the line's owner place a call.
struct MakeCallRequest {
    std::string source;      // the display name, "[#/]", then the source
    std::string destination;
};

// Reads "source:", "destination:" and "displayname:" in this order, each key in lower case as written
// here. A value runs to the next CRLF that neither a blank or tab follows (a folded line goes on) nor a
// single backslash precedes, or to the end of the body; it is taken as it stands. Line ends and blanks are
// skipped between the entries. Nothing when the body does not follow this form.
std::optional<MakeCallRequest> ReadMakeCallBody(std::string_view body);
