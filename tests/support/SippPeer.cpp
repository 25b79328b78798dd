#include "SippPeer.h"

#include "LocalPorts.h"

#include <chrono>
#include <thread>

namespace testsupport {

std::string ScenarioFile(const std::string& name) { return std::string(VT_SOURCE_DIR) + "/tests/scenarios/" + name; }

SippPeer::SippPeer(const std::string& scenarioFile, int calls,
    const std::vector<std::pair<std::string, std::string>>& substitutions, const std::string& remote,
    const std::string& localIp)
{
    port_ = FreeLocalPort();
    if (port_ <= 0 || folder_.path().empty())
        return;
    std::string scenario = vt_test::readFileIfAny(scenarioFile);
    if (scenario.empty())
        return;
    for (const auto& [name, value] : substitutions) {
        const std::string placeholder = "{{" + name + "}}";
        for (size_t pos; (pos = scenario.find(placeholder)) != std::string::npos;)
            scenario.replace(pos, placeholder.size(), value);
    }
    vt_test::writeFileBytes(folder_.file("scenario.xml"), scenario);
    std::vector<std::string> argv = {"sipp", "-sf", folder_.file("scenario.xml"), "-i", localIp, "-p", std::to_string(port_), "-m",
        std::to_string(calls), "-timeout", "120", "-timeout_error", "-nostdin", "-trace_msg", "-message_file",
        folder_.file("messages.log"), "-trace_err", "-error_file", folder_.file("errors.log")};
    if (!remote.empty())
        argv.push_back(remote);
    ok_ = process_.Start(argv, folder_.file("sipp.log"));
    // sipp binds its port at once; give it the moment it needs before the first request arrives.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ok_ && std::chrono::steady_clock::now() < until) {
        if (OwnBoundPortsOf(process_.Pid()).count({"udp", port_}))
            return;
        if (!process_.Running()) {
            ok_ = false;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace testsupport
