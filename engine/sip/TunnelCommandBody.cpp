#include "engine/sip/TunnelCommandBody.h"

#include "engine/sip/RandomHex.h"

namespace {

// Text for element content and for attributes in double or single quotes. Tabs and line ends are written
// as character references, which a reader keeps as they are (it would turn them into blanks or join CR LF);
// the other control characters cannot stand in XML at all and become U+FFFD.
std::string xmlEscaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += "\xEF\xBF\xBD";
            else
                out += c;
        }
    }
    return out;
}

const char* noteOf(std::int32_t command)
{
    switch (command) {
    case kTunnelQuery: return "query";
    case kTunnelConnect: return "connect";
    case kTunnelDisconnect: return "disconnect";
    default: return "";
    }
}

} // namespace

std::string TunnelCommandBody(const SipUri& entity, const TunnelRecord& record, const std::string& tupleId)
{
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                       "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\""
        + xmlEscaped(entity.ToString()) + "\">\r\n<tuple id=\"" + xmlEscaped(tupleId) + "\">\r\n<status><basic>"
        + (record.command == kTunnelDisconnect ? "closed" : "open") + "</basic></status>\r\n";
    if (!record.contactHost.empty()) {
        const std::string contact
            = "sip:" + record.contactUser + "@" + record.contactHost + ":" + std::to_string(record.port);
        body += "<contact>" + xmlEscaped(contact) + "</contact>\r\n";
    }
    body += std::string("<note>") + noteOf(record.command) + "</note>\r\n</tuple>\r\n</presence>\r\n";
    return body;
}

std::string NewTunnelTupleId() { return RandomHex(6); }
