#pragma once

#include <string>

namespace monitor {

// The channels' local accounts are named by "AccountPrefix" and two digits, and all take "AccountPass". Both
// values reach shadow-utils, so they are checked before any program runs: a prefix that could read as an
// option or hold characters useradd refuses, or a password with a line break that would add a second line to
// chpasswd's input, is never used.

// `[A-Za-z_][A-Za-z0-9_.-]*`, at most 30 characters (the two digits keep the name within 32).
bool isValidAccountPrefix(const std::string& prefix);

// Not empty, and no control characters.
bool isValidAccountPassword(const std::string& password);

// The account name of number `number` ("%s%02d").
std::string channelAccountName(const std::string& prefix, int number);

// The number (1 to 99) of an account named by `prefix` and exactly two digits, or 0 for any other name.
// Numbers stop at 99 (the channels' "Account" range); "00" names no channel.
int channelAccountNumber(const std::string& name, const std::string& prefix, bool ignoreCase);

} // namespace monitor
