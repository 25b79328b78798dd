#include "monitor/service/checkers/SkypeCheckHost.h"

#include "support/TempGatewayEnv.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using monitor::CheckTarget;

namespace {

TEST(SkypeCheckHost, TheOverrideNamesAHostAndMaybeAPort)
{
    struct Case {
        std::optional<std::string> variable; // none: unset
        CheckTarget target;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"www.skype.com", 80}},
        {"", {"www.skype.com", 80}},
        {"web.example.test", {"web.example.test", 80}},
        {"127.0.0.1:8080", {"127.0.0.1", 8080}},
        {"web.example.test:65535", {"web.example.test", 65535}},
        // A port that is none: no probe rather than one somewhere else.
        {"web.example.test:", {"web.example.test", 0}},
        {"web.example.test:0", {"web.example.test", 0}},
        {"web.example.test:65536", {"web.example.test", 0}},
        {"web.example.test:-1", {"web.example.test", 0}},
        {"web.example.test:80x", {"web.example.test", 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable.value_or("(unset)"));
        // Each case gets a fresh environment, so one case's variable never carries into the next.
        TempGatewayEnv env;
        if (c.variable)
            env.setVariable("VELMAR_SKYPE_CHECK_HOST", *c.variable);
        else
            env.unsetVariable("VELMAR_SKYPE_CHECK_HOST");
        EXPECT_EQ(monitor::skypeCheckTarget(), c.target);
    }
}

} // namespace
