#pragma once

// PIDF documents that a peer may send to hurt the reader: entity expansion without end, an external
// entity, nesting deeper than the reader goes, bytes that are no UTF-8, a document cut short. The reader
// takes none of them.

#include <string>
#include <utility>
#include <vector>

namespace pidftest {

inline const std::string kPidfNamespace = "xmlns=\"urn:ietf:params:xml:ns:pidf\"";

// What each document is, and the document.
inline std::vector<std::pair<std::string, std::string>> HostilePidfDocuments()
{
    const std::string& pidf = kPidfNamespace;
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE presence [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaa\">\n";
    for (char level = 'b'; level <= 'j'; ++level) {
        laughs += std::string("<!ENTITY ") + level + " \"";
        for (int i = 0; i < 10; ++i)
            laughs += std::string("&") + char(level - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<presence " + pidf + "><tuple id=\"laughs\"><note>&j;</note></tuple></presence>";
    std::string open, close;
    for (int i = 0; i < 40; ++i) {
        open += "<x>";
        close += "</x>";
    }
    return {
        {"billion laughs", laughs},
        {"external entity", "<!DOCTYPE presence [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n<presence " + pidf
                + "><tuple id=\"external\"><note>&x;</note></tuple></presence>"},
        {"deep nesting", "<presence " + pidf + "><tuple id=\"deep\">" + open + close + "</tuple></presence>"},
        {"bad UTF-8", "<presence " + pidf + "><tuple id=\"\xC3\x28\xFF\"/></presence>"},
        {"truncated", "<presence " + pidf + "><tuple id=\"cut\"><status><basic>open</basic>"},
    };
}

} // namespace pidftest
