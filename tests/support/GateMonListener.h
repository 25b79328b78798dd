#pragma once

#include "channel/state/GateMonMsg.h"

#include "AcceptingListener.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vt_test {

// The reading side of a channel's state connection, as the monitor window and the service hold it: a
// listener on 127.0.0.1 at a free port that reads one connection at a time, whole 94-byte records from
// the stream. Like those, it accepts each connection at once on a thread of its own: a channel sends only
// to a listener that has taken its connection. Deadlines are generous: they only bound a hang.
class GateMonListener {
public:
    // `receiveBuffer`: a small receive buffer for a reader that is meant to fall behind (0: the default).
    explicit GateMonListener(int receiveBuffer = 0);
    ~GateMonListener();
    GateMonListener(const GateMonListener&) = delete;
    GateMonListener& operator=(const GateMonListener&) = delete;

    int port() const { return m_port; }

    // Reads the next connection in place of the current one.
    bool accept(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    // A connection waits to be read.
    bool pending() const;

    // The next whole record of the current connection; nothing on time-out or when the channel closed it.
    // A connection the channel closes before its first byte is one it never saw taken: a channel drops a
    // connection whose listener has not accepted it within its short owner wait (a loaded computer can
    // hold the accepting thread that long) and connects again at its next tick, where the monitor and
    // the service read it. So does this reader: it goes on with the next connection.
    std::optional<GATEMONMSG> next(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    // Every record up to the channel's close of the connection, and whether it ended within the deadline.
    struct Rest {
        std::vector<GATEMONMSG> records;
        std::size_t strayBytes = 0; // bytes of a record that never came whole
        bool closed = false;
    };
    Rest readToEnd(std::chrono::milliseconds deadline = std::chrono::seconds(30));

    // Bytes of the current connection waiting in its receive buffer, unread.
    int unread() const;

    // Closes the current connection, as a reader that goes away.
    void closeConnection();

private:
    std::unique_ptr<AcceptingListener> m_listener;
    int m_connection = -1;
    int m_port = 0;
    std::string m_buffer; // bytes of the current connection not yet taken as records
    bool m_heard = false; // the current connection has given a byte
};

// A port on 127.0.0.1 where nothing listens: bound, so no one else takes it, but refusing every connect.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return m_port; }
    // From now on the port takes connections and keeps them in its backlog, never reading: a server that
    // came up, with no thread of its own.
    bool listen();

private:
    int m_socket = -1;
    int m_port = 0;
};

// Two records are alike in every byte.
bool sameRecord(const GATEMONMSG& a, const GATEMONMSG& b);

} // namespace vt_test
