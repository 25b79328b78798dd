// The gateway's main job on 127.0.0.1: kamailio as the PBX, baresip as its extension, the Skype stand-in and
// one channel. A Skype user calls the extension and the extension calls a Skype user, each side with a tone
// and a DTMF digit; everything that happened is printed. Exit status 0 when every step succeeded.

#include "tests/support/BridgeCalls.h"
#include "tests/support/BridgeRig.h"

#include "channel/state/GateMonMsg.h"

#include <cstdio>

using namespace testsupport;

namespace {

void printStates(BridgeRig& rig, std::size_t from, std::size_t to)
{
    const auto reports = rig.reports();
    for (std::size_t i = from; i < to && i < reports.size(); ++i) {
        const auto& r = reports[i];
        std::printf("   state: SIP %s, channel %s%s\n",
                    r.sipState == GMS_SIP_REGISTERED       ? "registered"
                    : r.sipState == GMS_SIP_NOT_REGISTERED ? "not registered"
                                                           : "unchanged",
                    channelStateName(r.code).c_str(), r.peer.empty() ? "" : (" [" + r.peer + "]").c_str());
    }
}

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    BridgeRig::Options options;
    BridgeRig rig(options);
    std::printf("Velmar Tolvane demo, everything on 127.0.0.1\n");
    std::printf("== starting kamailio (PBX), baresip (extension %s), the Skype stand-in (%s) and the channel\n",
                options.extension.c_str(), options.skypeUser.c_str());
    if (!rig.start()) {
        std::printf("FAIL start: %s\n", rig.failure().c_str());
        return 1;
    }
    std::printf("   ok   PBX on port %d, extension %s registered, channel SIP account %s on port %d\n",
                rig.pbx().Port(), options.extension.c_str(), options.sipUser.c_str(), rig.channelSipPort());
    std::printf("   ok   channel registered on the PBX and accepted Skype user %s\n", options.skypeUser.c_str());
    printStates(rig, 0, rig.reportCount());

    bool ok = true;
    for (int call = 0; call < 2; ++call) {
        const BridgeCallReport report = call == 0 ? skypeCallsExtension(rig, {"alice", 600, '7'})
                                                  : extensionCallsSkype(rig, {"bob", 450, '9'});
        std::printf("%s", describe(report).c_str());
        ok = ok && report.ok;
    }

    std::printf("== stopping\n");
    const int status = rig.stopChannel();
    std::printf("   %s channel ended with status %d\n", status == 0 ? "ok  " : "FAIL", status);
    ok = ok && status == 0;
    std::printf("demo %s\n", ok ? "passed: every step succeeded" : "FAILED");
    return ok ? 0 : 1;
}
