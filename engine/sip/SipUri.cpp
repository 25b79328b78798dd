#include "engine/sip/SipUri.h"

#include "common/SipNameAddress.h"

#include "engine/sip/Sofia.h"

#include <cstdlib>
#include <strings.h>

std::string SipUri::ToString() const
{
    std::string out = scheme + ":";
    if (!user.empty())
        out += user + "@";
    out += host;
    if (port > 0)
        out += ":" + std::to_string(port);
    if (!params.empty())
        out += ";" + params;
    return out;
}

std::string SipUri::Param(const std::string& name) const
{
    size_t pos = 0;
    while (pos <= params.size()) {
        size_t end = params.find(';', pos);
        if (end == std::string::npos)
            end = params.size();
        std::string item = params.substr(pos, end - pos);
        size_t eq = item.find('=');
        std::string key = item.substr(0, eq);
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return eq == std::string::npos ? std::string() : item.substr(eq + 1);
        pos = end + 1;
    }
    return std::string();
}

bool SipUri::HasParam(const std::string& name) const
{
    size_t pos = 0;
    while (pos <= params.size()) {
        size_t end = params.find(';', pos);
        if (end == std::string::npos)
            end = params.size();
        std::string key = params.substr(pos, std::min(end, params.find('=', pos)) - pos);
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return true;
        pos = end + 1;
    }
    return false;
}

bool SipUri::Parse(const std::string& text, SipUri& out)
{
    std::string body = text;
    size_t open = body.find('<');
    if (open != std::string::npos) {
        size_t close = body.find('>', open);
        if (close == std::string::npos)
            return false;
        body = body.substr(open + 1, close - open - 1);
    }
    su_home_t home[1] = {SU_HOME_INIT(home)};
    url_t* url = url_hdup(home, URL_STRING_MAKE(body.c_str())->us_url);
    bool ok = url && (url->url_type == url_sip || url->url_type == url_sips) && url->url_host;
    if (ok) {
        out = SipUri();
        out.scheme = url->url_type == url_sips ? "sips" : "sip";
        out.user = url->url_user ? url->url_user : "";
        out.host = url->url_host;
        out.port = url->url_port ? atoi(url->url_port) : 0;
        out.params = url->url_params ? url->url_params : "";
    }
    su_home_deinit(home);
    return ok;
}

std::string NameAddress::ToString() const { return sipNameAddressOf(displayName, uri.ToString()); }
