#pragma once

#include "gateway/WholeGatewayRun.h"

#include "support/AccountsNamespace.h"
#include "support/ProcessNamespace.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vt_gateway {

// The whole gateway's run in the accounts fixture's private mount namespace and a PID namespace of its own
// (the window counts the monitor program's copies on the computer). After the run has stopped
// everything and the namespace's layers are gone, nothing of it may remain on the machine: no account and
// no shared-memory segment.
class WholeGatewayFixture : public vt_test::AccountsNamespaceTest {
protected:
    void SetUp() override
    {
        AccountsNamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        VT_SKIP_WITHOUT_PROCESS_NAMESPACE();
        if (access("/usr/bin/xvfb-run", X_OK) != 0)
            GTEST_SKIP() << "xvfb-run (packages xvfb and xauth) is not installed: the window cannot be shown";
    }

    void TearDown() override
    {
        std::vector<std::string> accounts;
        std::string ipcPrefix;
        if (run) {
            accounts = run->accountNames();
            ipcPrefix = run->ipcPrefix();
            run.reset();
        }
        AccountsNamespaceTest::TearDown();
        if (accounts.empty())
            return;
        std::vector<std::string> left;
        for (const std::string& name : accounts)
            if (getpwnam(name.c_str()))
                left.push_back("account " + name);
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
            if (entry.path().filename().string().starts_with(ipcPrefix))
                left.push_back("shared memory " + entry.path().string());
        std::string text;
        for (const std::string& what : left)
            text += " " + what;
        EXPECT_TRUE(left.empty()) << "left on the machine:" << text;
        std::printf("   %s nothing of the gateway remains on the machine%s\n", left.empty() ? "ok  " : "FAIL",
                    text.c_str());
    }

    // Runs the gateway with `options` (printing each step); its failures are the test's.
    void runGateway(WholeGatewayRun::Options options)
    {
        options.print = [](const std::string& line) { std::printf("%s\n", line.c_str()); std::fflush(stdout); };
        run.emplace(std::move(options));
        const bool ok = run->run();
        for (const std::string& failure : run->failures())
            ADD_FAILURE() << failure;
        EXPECT_TRUE(ok);
    }

    std::optional<WholeGatewayRun> run;
};

} // namespace vt_gateway
