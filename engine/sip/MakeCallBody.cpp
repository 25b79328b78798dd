#include "engine/sip/MakeCallBody.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Where the value that starts at `from` ends: at a CRLF that ends it, or at the end of the body.
size_t valueEnd(std::string_view body, size_t from)
{
    for (size_t at = body.find("\r\n", from); at != std::string_view::npos; at = body.find("\r\n", at + 1)) {
        const bool folded = at + 2 < body.size() && isBlank(body[at + 2]);
        // A backslash escapes the line end, unless it is itself escaped by one before it.
        const bool escaped = at > from && body[at - 1] == '\\' && !(at > from + 1 && body[at - 2] == '\\');
        if (!folded && !escaped)
            return at;
    }
    return body.size();
}

// The value after `key` at `at`, which moves past it; nothing when the key is not there.
std::optional<std::string> takeEntry(std::string_view body, size_t& at, std::string_view key)
{
    if (body.substr(at, key.size()) != key)
        return std::nullopt;
    const size_t from = at + key.size();
    const size_t end = valueEnd(body, from);
    at = end;
    while (at < body.size() && (body[at] == '\r' || body[at] == '\n' || isBlank(body[at])))
        ++at;
    return std::string(body.substr(from, end - from));
}

} // namespace

std::optional<MakeCallRequest> ReadMakeCallBody(std::string_view body)
{
    size_t at = 0;
    auto source = takeEntry(body, at, "source:");
    if (!source)
        return std::nullopt;
    auto destination = takeEntry(body, at, "destination:");
    if (!destination)
        return std::nullopt;
    auto displayName = takeEntry(body, at, "displayname:");
    if (!displayName)
        return std::nullopt;
    return MakeCallRequest {*displayName + "[#/]" + *source, *destination};
}
