#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The systemd unit of the gateway service: its text, and the command line its ExecStart= names.
namespace monitor {

// The unit's text: notify type, the command line (the program path quoted, every "%", "$", '"' and '\'
// escaped), channels left running when the service stops, no stop time-out (the orderly stop bounds
// itself), wanted by multi-user.target. Nothing when the program path is not absolute or the description or
// an argument holds a control character: such a unit would start something else than asked.
std::optional<std::string> buildServiceUnit(const std::string& description,
                                            const std::vector<std::string>& commandLine);

// The unit text with its Description= line replaced; nothing when the description cannot be written.
std::optional<std::string> withUnitDescription(std::string_view unitText, const std::string& description);

// The argument vector of the unit's ExecStart=, unescaped; nothing when there is none or it uses what
// only systemd can expand (specifiers other than "%%", variables, prefixes).
std::optional<std::vector<std::string>> unitCommandLine(std::string_view unitText);

} // namespace monitor
