#pragma once

#include "common/Export.h"

#include <string>
#include <string_view>

// Pieces of SIP header values built from outside text (names of Skype users, configured prefixes), so that
// no such text can end a header, a quoted string or a URI early.

// A display name as a quoted string: quotes and backslashes escaped, line breaks and other control
// characters turned into blanks (a quoted string cannot carry them). UTF-8 passes as it is; bytes that are
// not UTF-8 become U+FFFD.
VT_API std::string sipQuotedDisplayName(std::string_view name);

// Every character but letters, digits and those of `alsoPlain` as %XX.
VT_API std::string sipPercentEscaped(std::string_view text, const char* alsoPlain);

// The user part of a SIP URI: characters outside the ones a user part may carry stand as %XX.
VT_API std::string sipEscapedUser(std::string_view user);

// "\"Display\" <uri>", or "<uri>" for an empty display name; the URI text is taken as it is.
VT_API std::string sipNameAddressOf(std::string_view displayName, std::string_view uri);

// "\"Display\" <sip:user@host>", or "<sip:user@host>" for an empty display name; `hostPort` is taken as
// it is (the caller's own address text).
VT_API std::string sipNameAddress(std::string_view displayName, std::string_view user, std::string_view hostPort);
