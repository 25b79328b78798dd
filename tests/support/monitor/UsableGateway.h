#pragma once

#include "support/AccountsNamespace.h"
#include "support/LocalPorts.h"
#include "support/TempGatewayEnv.h"

#include <string>

namespace vt_test {

// A gateway the service program can run, in the accounts namespace: one channel (number 7 of the prefix
// "velmargw") whose local account exists and whose Skype user is known, and a Skype client that ends at
// once, so that the service runs its passes and no channel program outlives a test. Construct it while no
// other thread runs (the gateway environment changes the process environment).
class UsableGatewayTest : public AccountsNamespaceTest {
public:
    static constexpr const char* kAccount = "velmargw07";

protected:
    void SetUp() override;

    TempGatewayEnv env;
    // The service's port for the channels' state, free when the test began.
    const int servicePort = testsupport::FreeLocalPort();
};

} // namespace vt_test
