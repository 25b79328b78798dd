#pragma once

#include <string>

// A SIP URI as the engine keeps it, outside any message: sofia's own types live only while a message does.
struct SipUri {
    std::string scheme = "sip";
    std::string user;
    std::string host;
    int port = 0;             // 0: none given
    std::string params;       // URI parameters as written, without the leading ';'

    // "sip:user@host:port;params"; IPv6 hosts keep their brackets.
    std::string ToString() const;
    // Value of one URI parameter; empty when absent.
    std::string Param(const std::string& name) const;
    bool HasParam(const std::string& name) const;
    // Gives the parameter this value: the first of that name (compared without case) is replaced, or it is
    // added at the end.
    void SetParam(const std::string& name, const std::string& value);

    // Parses "sip:..." or a name-address "Display <sip:...>" (its display name is skipped). False when it
    // is no SIP URI.
    static bool Parse(const std::string& text, SipUri& out);
};

// A display name with a URI: a From or Contact value.
struct NameAddress {
    std::string displayName;
    SipUri uri;
    // "\"Display\" <uri>": the display name quoted and escaped, line breaks and other control characters
    // turned into blanks.
    std::string ToString() const;

    // A name-address as RFC 3261 reads it: a quoted display name (its escapes undone) or a run of tokens,
    // then the URI in the angle brackets that follow it, then header parameters only; or a bare SIP URI.
    // Angle brackets inside the quoted display name are part of the name. False when the text is
    // neither.
    static bool Parse(const std::string& text, NameAddress& out);
};
