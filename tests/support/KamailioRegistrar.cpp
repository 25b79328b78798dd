/*
 * Starts kamailio as a registrar for the test. The constructor writes a configuration into its own
 * temporary folder from Options: listeners, modules, and a request route that logs each request,
 * authenticates REGISTER and, as an option, relays calls. With replaceSrtpKeys set, it also
 * rewrites SDES keys. It then starts the process and waits until the TCP port, and the TLS port
 * when TLS is configured, accept connections. Requests later reads the logged lines back from the
 * log file.
 */
#include "KamailioRegistrar.h"

#include "LocalPorts.h"
#include "LocalTcp.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

// Debian installs the modules in the machine's multiarch library folder.
const char* const kModules = "/usr/lib/" VT_MULTIARCH "/kamailio/modules/";

} // namespace

KamailioRegistrar::KamailioRegistrar(Options options)
{
    const bool tls = !options.tlsCertificate.empty();
    // FreeLocalPort(1) reserves two consecutive ports, so port_ + 1 is free for TLS; a given port
    // is used as it stands.
    port_ = options.port > 0 ? options.port : FreeLocalPort(1);
    // Without a port or a folder nothing is started and Ok() stays false.
    if (port_ <= 0 || folder_.path().empty())
        return;
    std::ostringstream cfg;
    cfg << "#!KAMAILIO\n"
        << "debug=2\nlog_stderror=yes\nfork=yes\nchildren=1\ntcp_children=1\nauto_aliases=no\n"
        << "listen=udp:127.0.0.1:" << port_ << "\n"
        << "listen=tcp:127.0.0.1:" << port_ << "\n";
    if (!options.alsoAddress.empty())
        cfg << "listen=udp:" << options.alsoAddress << ":" << port_ << "\nlisten=tcp:" << options.alsoAddress << ":"
            << port_ << "\n";
    if (options.tcpIdleLifetime > 0)
        cfg << "tcp_connection_lifetime=" << options.tcpIdleLifetime << "\n";
    if (tls) {
        // TLS listens one above the UDP/TCP port, matching TlsPort().
        cfg << "enable_tls=yes\nlisten=tls:127.0.0.1:" << port_ + 1 << "\n";
        if (!options.alsoAddress.empty())
            cfg << "listen=tls:" << options.alsoAddress << ":" << port_ + 1 << "\n";
    }
    cfg << "mpath=\"" << kModules << "\"\n";
    for (const char* m : {"tm", "sl", "pv", "maxfwd", "textops", "siputils", "xlog", "usrloc", "registrar", "auth"})
        cfg << "loadmodule \"" << m << ".so\"\n";
    if (options.relayCalls)
        cfg << "loadmodule \"rr.so\"\n";
    if (tls) {
        cfg << "loadmodule \"tls.so\"\n"
            << "modparam(\"tls\", \"config\", \"" << folder_.file("tls.cfg") << "\")\n";
        // The TLS server neither verifies nor requires a client certificate.
        WriteFile(folder_.file("tls.cfg"),
            "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n"
            "certificate = " + options.tlsCertificate + "\nprivate_key = " + options.tlsKey + "\n");
    }
    // db_mode 0 keeps registrations in memory only, so a restarted registrar has none. The xlog
    // line is the "REQ" line that Requests parses.
    cfg << "modparam(\"usrloc\", \"db_mode\", 0)\n"
        << "request_route {\n"
        << "    xlog(\"L_NOTICE\", \"REQ $rm expires=$hdr(Expires) contact=$hdr(Contact) via=$hdr(Via)\\n\");\n"
        << "    if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); exit; }\n"
        << "    force_rport();\n"
        << "    if (is_method(\"REGISTER\")) {\n";
    // With one account the password is a literal. With more, $var(pw) is picked by the
    // authorization user, and an unlisted user is checked against the main password.
    if (options.moreUsers.empty()) {
        cfg << "        if (!pv_www_authenticate(\"$td\", \"" << options.password << "\", \"0\")) {\n";
    } else {
        // The password that the digest is checked against depends on the user it names.
        cfg << "        $var(pw) = \"" << options.password << "\";\n";
        for (const auto& [user, password] : options.moreUsers)
            cfg << "        if ($au == \"" << user << "\") { $var(pw) = \"" << password << "\"; }\n";
        cfg << "        if (!pv_www_authenticate(\"$td\", \"$var(pw)\", \"0\")) {\n";
    }
    cfg << "            www_challenge(\"$td\", \"0\");\n"
        << "            exit;\n"
        << "        }\n"
        << "        if ($au != \"" << options.user << "\"";
    for (const auto& user : options.moreUsers)
        cfg << " && $au != \"" << user.first << "\"";
    cfg << ") { sl_send_reply(\"403\", \"Forbidden\"); exit; }\n"
        << "        if (!save(\"location\")) { sl_reply_error(); }\n"
        << "        exit;\n"
        << "    }\n";
    if (options.relayCalls) {
        // With key rewriting, in-dialog requests (a re-INVITE, an ACK with a body) lose their keys too.
        const char* const keys = options.replaceSrtpKeys.empty() ? "" : "route(KEYS); ";
        // In-dialog requests follow their Record-Route, or go with the transaction for an ACK.
        // Anything else gets 404, except an ACK, which is dropped without a reply.
        cfg << "    if (has_totag()) {\n"
            << "        if (loose_route() || (is_method(\"ACK\") && t_check_trans())) { " << keys << "t_relay(); exit; }\n"
            << "        if (!is_method(\"ACK\")) { sl_send_reply(\"404\", \"Not here\"); }\n"
            << "        exit;\n"
            << "    }\n"
            << "    if (is_method(\"CANCEL\")) { if (t_check_trans()) { t_relay(); } exit; }\n"
            << "    if (is_method(\"ACK\")) { if (t_check_trans()) { t_relay(); } exit; }\n"
            << "    remove_hf(\"Route\");\n"
            << "    if (is_method(\"INVITE|SUBSCRIBE\")) { record_route(); }\n";
        // Aliases are rewritten before the fallback check, so an alias of a registered user is not
        // sent to the fallback.
        for (const auto& [alias, user] : options.aliases)
            cfg << "    if ($rU == \"" << alias << "\") { $rU = \"" << user << "\"; }\n";
        // Only the request URI's user changes; the To header keeps the dialled user.
        if (!options.fallbackUser.empty())
            cfg << "    if (!registered(\"location\")) { $rU = \"" << options.fallbackUser << "\"; }\n";
        cfg << "    if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }\n";
        if (!options.replaceSrtpKeys.empty())
            cfg << "    route(KEYS);\n";
        cfg << "    if (!t_relay()) { sl_reply_error(); }\n"
            << "    exit;\n";
    }
    // Reached only without relayCalls, because every relay path exits earlier.
    cfg << "    sl_send_reply(\"404\", \"Not here\");\n"
        << "}\n";
    if (options.relayCalls && !options.replaceSrtpKeys.empty()) {
        cfg << "route[KEYS] {\n"
            << "    if (has_body(\"application/sdp\")) {\n"
            << "        subst_body(\",inline:[A-Za-z0-9+/]{40},inline:" << options.replaceSrtpKeys << ",g\");\n"
            << "    }\n"
            << "}\n"
            // Every reply, also a retransmitted 200 that is forwarded outside its transaction.
            << "onreply_route {\n"
            << "    route(KEYS);\n"
            << "}\n";
    }
    WriteFile(folder_.file("kamailio.cfg"), cfg.str());

    // -DD keeps kamailio in the foreground as the test's child, and -E sends its log to stderr,
    // which goes to kamailio.log. -m and -M set shared and private memory in MB, -Y the runtime
    // folder and -P the pid file.
    if (!process_.Start({"kamailio", "-f", folder_.file("kamailio.cfg"), "-DD", "-E", "-m", "64", "-M", "8", "-Y",
                            folder_.path(), "-P", folder_.file("kamailio.pid")},
            folder_.file("kamailio.log")))
        return;
    // Polls every 50 ms for up to 20 s and stops early if the process exits; UDP readiness is not
    // checked.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until && process_.Running()) {
        if (LocalTcpAccepts(port_) && (!tls || LocalTcpAccepts(port_ + 1))) {
            ok_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::vector<std::string> KamailioRegistrar::Requests() const
{
    std::vector<std::string> out;
    std::istringstream log(Log());
    std::string line;
    while (std::getline(log, line)) {
        auto pos = line.find("REQ ");
        // The text after "REQ " is kept, so a line ending in "REQ REGISTER expires=3600
        // contact=..." yields "REGISTER expires=3600 contact=...".
        if (pos != std::string::npos)
            out.push_back(line.substr(pos + 4));
    }
    return out;
}

} // namespace testsupport
