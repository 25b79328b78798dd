#pragma once

#include "skype/ControlClient.h"
#include "skype/protocol/SkypeProtocol.h"
#include "tests/support/SkypeStandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

// A test account with the real stand-in client running, and one automation connection to it. The client
// must end cleanly (status 0) when the test is over.
class StandInFixture : public ::testing::Test {
protected:
    static constexpr std::chrono::seconds kPatience{20}; // only ever waited out when something is broken

    void SetUp() override
    {
        ASSERT_TRUE(client.start());
        std::string error;
        ASSERT_TRUE(automation.connect(account.skypeFolder(), error)) << error;
    }

    void TearDown() override
    {
        if (client.running()) {
            EXPECT_EQ(client.stop(), 0);
        }
    }

    // A request that must succeed; its results.
    std::vector<std::string> request(const std::vector<std::string>& fields)
    {
        std::vector<std::string> results;
        std::string error;
        EXPECT_TRUE(automation.request(fields, results, error)) << fields.front() << ": " << error;
        return results;
    }

    // A request that must fail; the client's reason.
    std::string refused(const std::vector<std::string>& fields)
    {
        std::vector<std::string> results;
        std::string error;
        EXPECT_FALSE(automation.request(fields, results, error)) << fields.front() << " succeeded";
        return error;
    }

    // The next event, as its fields after "EVENT".
    std::vector<std::string> nextEvent()
    {
        std::vector<std::string> event;
        EXPECT_TRUE(automation.nextEvent(event, kPatience)) << "no event arrived";
        return event;
    }

    void expectEvent(const std::vector<std::string>& expected)
    {
        EXPECT_EQ(nextEvent(), expected);
    }

    // Attaches and takes the three events every attach brings.
    void attach(const std::string& connection, const std::string& userStatus)
    {
        request({skypeproto::kAttach, std::to_string(skypeproto::kProtocolVersion)});
        expectEvent({"4", "0"});
        expectEvent({"5", connection});
        expectEvent({"6", userStatus});
    }

    void expectCallStatuses(const std::string& id, const std::vector<std::string>& statuses)
    {
        for (const auto& status : statuses)
            expectEvent({"8", id, status});
    }

    // skypectl that must succeed; its output.
    std::string ctl(const std::vector<std::string>& args)
    {
        const ProgramResult result = skypectl(args);
        EXPECT_EQ(result.exitCode, 0) << args.front() << ": " << result.err;
        return result.out;
    }

    SkypeTestAccount account;
    SkypeStandIn client;
    skype::ControlClient automation;
};
