#pragma once

#include <optional>
#include <string_view>

// The counts of a message summary (RFC 3842) that a message-waiting NOTIFY carries, out of-dialog or in a
// subscription.
struct MessageSummary {
    int newCount = 0;
    int oldCount = 0;
};

// Reads a message-summary body: "Messages-Waiting: yes|no" on the first line, then header lines up to the
// first empty line (the message headers after it are not read). Names and the yes/no are compared without
// case, lines end in CRLF or LF. The counts are those of the first "Voice-Message: new/old [(urgent/urgent)]"
// line, 0 and 0 without one. Nothing when the body does not read: no status line, a line that is no header,
// or a voice-message line whose counts are not decimals that fit an int.
std::optional<MessageSummary> ReadMessageSummary(std::string_view body);
