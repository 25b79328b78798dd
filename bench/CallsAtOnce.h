#pragma once

// Calls at once through the whole gateway: Skype users call channels 02, 03 ... at the same time, each
// channel rings its own extension (201, 202 ...), every party plays a tone of its own, and after the talk
// each side's recording is judged as the bridge tests judge one call (tone, level, dropouts).

#include "gateway/WholeGatewayRun.h"

#include <string>
#include <vector>

namespace bench {

struct CallsAtOnceResult {
    int placed = 0;
    int answered = 0;       // both sides up
    int heardOk = 0;        // both sides heard the other's tone, audible, without dropouts
    double allAnsweredSeconds = 0.0; // from the first call placed to the last one answered
    int skypeSideDropouts = 0;     // silent 20 ms windows in the Skype parties' recordings
    int extensionSideDropouts = 0; // the same in the extensions'
    int unexplainedExtensionDropouts = 0; // of those, the ones no hold of the Skype party's sender explains
    double leastToneShare = 1.0;   // the smallest share of a talk's 20 ms windows carrying its tone, either side
    std::vector<std::string> failures;
};

// `calls` calls through channels 02 .. calls + 1 (the run has as many extensions), talking `talkSeconds`.
CallsAtOnceResult RunCallsAtOnce(vt_gateway::WholeGatewayRun& run, int calls, double talkSeconds);

} // namespace bench
