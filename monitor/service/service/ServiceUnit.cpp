/*
 * Writes the service's systemd unit text and reads the command line back out of it. Writing
 * escapes words so systemd takes them literally: percent and dollar signs are doubled, then quotes
 * and backslashes get a backslash. Reading undoes just these escapes and rejects anything else, so
 * the words buildServiceUnit writes parse back unchanged. withUnitDescription edits an existing
 * unit's text line by line rather than rebuilding it.
 */
#include "monitor/service/service/ServiceUnit.h"

namespace monitor {
namespace {

// Tabs and newlines count too, so no word or description can split or add lines in the unit.
bool hasControlCharacter(std::string_view text)
{
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Words made only of these characters need neither quoting nor escaping in ExecStart=.
bool isPlainWord(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '.' || c == '/' || c == '-';
        if (!plain)
            return false;
    }
    return true;
}

// "%" starts a specifier and "$" a variable anywhere in the line, quoted or not.
std::string withoutExpansion(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '%' || c == '$')
            escaped += c;
        escaped += c;
    }
    return escaped;
}

// Escaping happens after doubling: a%b"c becomes "a%%b\"c".
std::string quotedWord(std::string_view word)
{
    std::string quoted = "\"";
    for (const char c : withoutExpansion(word)) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

std::optional<std::string> descriptionLine(const std::string& description)
{
    if (hasControlCharacter(description))
        return std::nullopt;
    return "Description=" + withoutExpansion(description) + "\n";
}

// One word of an ExecStart= line from `pos`; advances past it.
std::optional<std::string> nextWord(std::string_view line, size_t& pos)
{
    std::string word;
    // A quoted word runs to the next unescaped quote; an unquoted word ends at a space or tab and
    // keeps any quote inside it as a plain character.
    const bool quoted = line[pos] == '"';
    if (quoted)
        ++pos;
    while (pos < line.size()) {
        const char c = line[pos++];
        if (quoted && c == '"')
            return word;
        if (!quoted && (c == ' ' || c == '\t'))
            return word;
        if (c == '\\') {
            if (pos == line.size())
                return std::nullopt;
            const char next = line[pos++];
            if (next != '\\' && next != '"' && next != '\'')
                return std::nullopt;
            word += next;
        } else if (c == '%' || c == '$') {
            if (pos == line.size() || line[pos] != c)
                return std::nullopt;
            ++pos;
            word += c;
        } else {
            word += c;
        }
    }
    // Reaching the line end inside an open quote is refused.
    if (quoted)
        return std::nullopt;
    return word;
}

} // namespace

std::optional<std::string> buildServiceUnit(const std::string& description,
                                            const std::vector<std::string>& commandLine)
{
    if (commandLine.empty() || !commandLine.front().starts_with('/'))
        return std::nullopt;
    std::string execStart = "ExecStart=";
    for (size_t i = 0; i < commandLine.size(); ++i) {
        const std::string& word = commandLine[i];
        if (hasControlCharacter(word))
            return std::nullopt;
        if (i > 0)
            execStart += ' ';
        // The program path is quoted even when plain: {"/opt/a b/prog", "service"} gives
        // ExecStart="/opt/a b/prog" service.
        execStart += i > 0 && isPlainWord(word) ? word : quotedWord(word);
    }
    const auto describe = descriptionLine(description);
    if (!describe)
        return std::nullopt;
    return "[Unit]\n" + *describe +
           "\n"
           "[Service]\n"
           "Type=notify\n" +
           execStart +
           "\n"
           "KillMode=process\n"
           "TimeoutStopSec=infinity\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

std::optional<std::string> withUnitDescription(std::string_view unitText, const std::string& description)
{
    const auto describe = descriptionLine(description);
    if (!describe)
        return std::nullopt;
    std::string result;
    bool replaced = false;
    while (!unitText.empty()) {
        const size_t end = unitText.find('\n');
        const std::string_view line = unitText.substr(0, end == std::string_view::npos ? end : end + 1);
        unitText.remove_prefix(line.size());
        // Only the first Description= line, in any section, is replaced. Each line keeps its own
        // newline, and a last line without one stays without.
        if (!replaced && line.starts_with("Description=")) {
            result += *describe;
            replaced = true;
        } else {
            result += line;
        }
    }
    if (!replaced)
        return std::nullopt;
    return result;
}

std::optional<std::vector<std::string>> unitCommandLine(std::string_view unitText)
{
    while (!unitText.empty()) {
        const size_t end = unitText.find('\n');
        std::string_view line = unitText.substr(0, end);
        // Only the first ExecStart= line counts, and only one that starts at column zero.
        unitText.remove_prefix(end == std::string_view::npos ? unitText.size() : end + 1);
        if (!line.starts_with("ExecStart="))
            continue;
        line.remove_prefix(std::string_view("ExecStart=").size());
        std::vector<std::string> words;
        size_t pos = 0;
        while (pos < line.size()) {
            if (line[pos] == ' ' || line[pos] == '\t') {
                ++pos;
                continue;
            }
            auto word = nextWord(line, pos);
            if (!word)
                return std::nullopt;
            words.push_back(std::move(*word));
        }
        // An empty ExecStart= is refused, and so is one whose first word carries a prefix such as
        // '-' or '@' and so is not an absolute path.
        if (words.empty() || !words.front().starts_with('/'))
            return std::nullopt;
        return words;
    }
    return std::nullopt;
}

} // namespace monitor
