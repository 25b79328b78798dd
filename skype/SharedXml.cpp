/*
 * Reads and writes the client's settings file by plain text search rather than an XML parser.
 * savedUser reads the whole file and takes the first <default> and <savecredentials> elements
 * found by their tags. save writes a fixed document with the user escaped and replaces the file
 * atomically with mode 0600.
 */
#include "skype/SharedXml.h"

#include "platform/AtomicFile.h"
#include "skype/protocol/SkypeProtocol.h"

#include <sstream>

namespace skype {
namespace {

// Returns the text between the first opening tag and the next closing tag after it, with entities
// left undecoded; a tag carrying attributes does not match. For name "a", "<a>x</a>" gives "x".
std::optional<std::string> element(const std::string& text, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    const std::size_t start = text.find(open);
    if (start == std::string::npos)
        return std::nullopt;
    const std::size_t end = text.find(close, start + open.size());
    if (end == std::string::npos)
        return std::nullopt;
    return text.substr(start + open.size(), end - start - open.size());
}

// Escapes only &, < and >, which is enough for element text; quotes are kept as they are.
std::string escapeXml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

SharedXml::SharedXml(std::string folder) : folder_(std::move(folder)), path_(folder_ + skypeproto::kSharedXml) {}

std::optional<std::string> SharedXml::savedUser() const
{
    std::string text;
    if (platform::readWholeFile(path_, text, nullptr) != platform::ReadStatus::Read)
        return std::nullopt;
    const auto user = element(text, "default");
    // An empty <default></default> counts as no user.
    if (!user || user->empty())
        return std::nullopt;
    const auto save = element(text, "savecredentials");
    // An absent element still yields the user; when it is present, only exactly "1" does, so " 1"
    // or "true" yields nothing.
    if (save && *save != "1")
        return std::nullopt;
    return user;
}

bool SharedXml::save(const std::string& user, bool saveCredentials, std::string& error) const
{
    std::ostringstream text;
    text << "<?xml version=\"1.0\"?>\n<config version=\"1.0\">\n"
         << "  <default>" << escapeXml(user) << "</default>\n"
         << "  <savecredentials>" << (saveCredentials ? 1 : 0) << "</savecredentials>\n"
         << "</config>\n";
    return platform::replaceFileAtomically(path_, text.str(), 0600, &error);
}

} // namespace skype
