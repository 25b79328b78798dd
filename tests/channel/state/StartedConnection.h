#pragma once

// A state connection started towards a test reader of its own, with the connection accepted and the
// reader's first record read.

#include "channel/state/TolvaneMonSockComm.h"

#include "support/GateMonListener.h"

#include <gtest/gtest.h>

#include <optional>

namespace statetest {

struct StartedConnection {
    vt_test::GateMonListener reader;
    CTolvaneMonSockComm comm;
    GATEMONMSG first{};

    // `receiveBuffer`: small for a reader meant to fall behind (0: the default).
    explicit StartedConnection(const char* account, const char* skypeUser = nullptr, int receiveBuffer = 0)
        : reader(receiveBuffer), comm(account)
    {
        if (skypeUser)
            comm.setSkypeUser(skypeUser);
        comm.start("monitor", reader.port(), 0, "127.0.0.1");
        EXPECT_TRUE(reader.accept());
        const std::optional<GATEMONMSG> record = reader.next();
        EXPECT_TRUE(record.has_value());
        if (record)
            first = *record;
    }
};

} // namespace statetest
