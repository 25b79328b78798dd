/*
 * Runs sipp on a scenario copied into the peer's own folder with its placeholders filled in, on a
 * free local port, and records whether it started.
 */
#include "SippPeer.h"

#include "LocalPorts.h"
#include "WaitUntil.h"

#include <chrono>

namespace testsupport {

std::string ScenarioFile(const std::string& name) { return std::string(VT_SOURCE_DIR) + "/tests/scenarios/" + name; }

SippPeer::SippPeer(const std::string& scenarioFile, int calls,
    const std::vector<std::pair<std::string, std::string>>& substitutions, const std::string& remote,
    const std::string& localIp, Transport transport, int rtpEchoPort,
    const std::vector<std::pair<std::string, std::string>>& keys)
{
    port_ = FreeLocalPort();
    // Without a port, a folder or scenario text, sipp is never started.
    if (port_ <= 0 || folder_.path().empty())
        return;
    std::string scenario = vt_test::readFileIfAny(scenarioFile);
    if (scenario.empty())
        return;
    auto substitute = [&scenario](const std::string& name, const std::string& value) {
        const std::string placeholder = "{{" + name + "}}";
        // Replaces every "{{name}}"; the caller's pairs go first, so a caller's own localPort
        // value wins over the chosen port.
        for (size_t pos; (pos = scenario.find(placeholder)) != std::string::npos;)
            scenario.replace(pos, placeholder.size(), value);
    };
    for (const auto& [name, value] : substitutions)
        substitute(name, value);
    substitute("localPort", std::to_string(port_));
    vt_test::writeFileBytes(folder_.file("scenario.xml"), scenario);
    // Messages and errors are traced to files in the folder, and -timeout_error makes reaching the
    // 120 s timeout an error.
    std::vector<std::string> argv = {"sipp", "-sf", folder_.file("scenario.xml"), "-i", localIp, "-p",
        std::to_string(port_), "-m", std::to_string(calls), "-timeout", "120", "-timeout_error", "-nostdin",
        "-trace_msg", "-message_file", folder_.file("messages.log"), "-trace_err", "-error_file",
        folder_.file("errors.log")};
    const bool tcp = transport == Transport::Tcp;
    if (tcp) {
        argv.push_back("-t");
        argv.push_back("t1");
    }
    if (rtpEchoPort > 0)
        argv.insert(argv.end(), {"-rtp_echo", "-mp", std::to_string(rtpEchoPort)});
    // Each key becomes "-key name value"; the remote address, when given, is the last argument.
    for (const auto& [name, value] : keys)
        argv.insert(argv.end(), {"-key", name, value});
    if (!remote.empty())
        argv.push_back(remote);
    ok_ = process_.start({argv, {}, folder_.file("sipp.log"), true, std::chrono::seconds(2)});
    if (!ok_)
        return;
    // sipp binds its port at once; give it the moment it needs before the first request arrives.
    bool bound = false;
    waitUntil(
        [&] {
            // The wait ends once sipp owns a bound socket of the chosen transport on the port, or
            // once it has exited; it gives up after 10 s.
            bound = OwnBoundPortsOf(process_.pid()).count({tcp ? "tcp" : "udp", port_}) > 0;
            // If sipp exited, it counts as started only with exit code 0: a quick scenario that
            // ran to success passes, and one that failed does not.
            return bound || !process_.running();
        },
        std::chrono::seconds(10));
    // A short client scenario can be over before its port is seen: one that ended well had started well.
    ok_ = bound || process_.running() || process_.exitCodeWithin(std::chrono::milliseconds(0)) == 0;
}

} // namespace testsupport
