/*
 * Drives CStateConnections, which opens a monitor and a service connection to two test listeners
 * and sends each notified state to both. Tests read the streams back through GateMonListener and
 * skip the heartbeats that repeat the current record. close() ends both streams with a last
 * attach-lost record. Whether a refused service connection sets the channel's named stop event
 * depends on configuration mode.
 */
#include "channel/state/StateConnections.h"

#include "common/SyncStop.h"
#include "platform/NamedEvent.h"

#include "support/GateMonListener.h"
#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"
#include "tests/channel/state/StopEventProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vt_test::GateMonListener;

using testsupport::kPatience;

// The next record that differs from the connection's first one.
std::optional<GATEMONMSG> nextChange(GateMonListener& reader, const GATEMONMSG& before)
{
    // Skips records equal to before, which are the heartbeats; an empty result means the reader
    // gave up, so callers check has_value.
    for (;;) {
        const std::optional<GATEMONMSG> record = reader.next();
        if (!record || !vt_test::sameRecord(*record, before))
            return record;
    }
}

TEST(StateConnectionsThreads, AnOperationalChannelReportsToTheServiceAndTheMonitor)
{
    GateMonListener monitor;
    GateMonListener service;
    CStateConnections connections("VelmarGW03");
    connections.start(monitor.port(), service.port(), false);

    // Each reader must accept and read a first record before notifyState, so the change lands on
    // live connections.
    for (GateMonListener* reader : {&service, &monitor}) {
        ASSERT_TRUE(reader->accept());
        ASSERT_TRUE(reader->next().has_value());
    }
    connections.notifyState("chanuser03", GMS_SIP_REGISTERED, GMS_LOGGED_IN | GMS_FLAG_ONLINE, nullptr, 250);
    connections.close();

    for (GateMonListener* reader : {&service, &monitor}) {
        SCOPED_TRACE(reader == &service ? "service" : "monitor");
        const GateMonListener::Rest rest = reader->readToEnd();
        EXPECT_TRUE(rest.closed);
        ASSERT_GE(rest.records.size(), 2u);
        // The change is second to last because close() appends one final record; its channel, 3,
        // matches the trailing 03 of the names.
        const GATEMONMSG& change = rest.records[rest.records.size() - 2];
        const GATEMONMSG& last = rest.records.back();
        EXPECT_TRUE(change.sipState == GMS_SIP_REGISTERED && change.skypeState == (GMS_LOGGED_IN | GMS_FLAG_ONLINE) &&
                    change.balance == 250 && change.channel == 3);
        EXPECT_EQ(gateMonText(change.skypeUser), "chanuser03");
        // The closing record keeps the SIP state but reports the attachment lost and zeroes the
        // balance.
        EXPECT_TRUE(last.sipState == GMS_SIP_REGISTERED && last.skypeState == GMS_ATTACH_LOST && last.balance == 0);
    }
}

using statetest::stopEventSet;

TEST(StateConnectionsThreads, OnlyAnOperationalChannelStopsWithoutTheService)
{
    struct Case {
        bool configurationMode;
        bool stops;
    };
    // Operational mode sets the stop event once the service connection fails; configuration mode
    // keeps running on the monitor connection alone.
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.configurationMode ? "configuration mode" : "operational");
        TempGatewayEnv env("VelmarGW03");
        GateMonListener monitor;
        vt_test::RefusingPort service;
        CStateConnections connections("VelmarGW03");
        connections.start(monitor.port(), service.port(), c.configurationMode);

        // The monitor connection works either way and its records keep coming.
        ASSERT_TRUE(monitor.accept());
        const std::optional<GATEMONMSG> first = monitor.next();
        ASSERT_TRUE(first.has_value());
        connections.notifyState("", GMS_SIP_REGISTERED, 0, nullptr, 0);
        ASSERT_TRUE(nextChange(monitor, *first).has_value());

        if (c.stops) {
            // The wait's result is ignored: the check after the branch decides the case.
            testsupport::waitUntil([] { return stopEventSet("velmargw03"); }, kPatience);
        } else {
            // Several seconds of heartbeats, each a second after a connect attempt would have failed.
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(monitor.next().has_value());
        }
        // The event is named after the channel in lower case, and both branches check it the same
        // way.
        EXPECT_EQ(stopEventSet("velmargw03"), c.stops);
    }
}

} // namespace
