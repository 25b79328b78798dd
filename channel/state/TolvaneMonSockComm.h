#pragma once

#include "channel/state/GateMonMsg.h"
#include "common/CritLock.h"
#include "common/Export.h"
#include "platform/UniqueFd.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// One state connection of a channel: a TCP connection to 127.0.0.1 at a port ("monitor" to MonitorPort,
// where the monitor window listens; "gateway" to ServicePort, where the service listens) that carries the
// channel's current GATEMONMSG record at once on every change and once a second as a heartbeat. The
// connection thread reconnects every second while the reader is away. A connection with autoshutdown
// is the channel's lifeline: when it cannot be made, the channel's own stop event is set.
//
// Every member may be called from any thread; the record lock is entered last by its callers' locks
// (the Skype status lock is taken before it, never after).
class VT_API CTolvaneMonSockComm {
public:
    static constexpr const char* kAddress = "127.0.0.1";

    // `accountName`: the account the channel runs as (by default the process's own); its last two digits
    // are the channel number, and it names the channel's stop event.
    CTolvaneMonSockComm();
    explicit CTolvaneMonSockComm(std::string accountName);
    virtual ~CTolvaneMonSockComm();

    CTolvaneMonSockComm(const CTolvaneMonSockComm&) = delete;
    CTolvaneMonSockComm& operator=(const CTolvaneMonSockComm&) = delete;

    // Starts the connection thread; returns 1. The connection always goes to 127.0.0.1: `address` is not
    // used. A second start while the thread runs changes nothing.
    int start(const char* name, int port, int autoshutdown, const char* address);

    // The accepted Skype user; the next update writes it into the record.
    void setSkypeUser(std::string_view user);

    // Changes the record and sends it at once. A SIP state in `kind` (its low 24 bits not 0) replaces
    // sipState; a channel state code or user-status flags in `detail` replace skypeState and `value` the
    // balance, and for an incoming or outgoing call `text` becomes the peer. Nothing else changes: a
    // user-status change keeps sipState and, before any state code was given, the record's own code.
    void update(int kind, std::uint32_t detail, const char* text, int value);

    // At shutdown: sends a last record that says the attachment is lost, and closes the connection. The
    // thread goes on until the object is destroyed.
    void close();

private:
    void run();
    bool waitPeriod();
    void connect();
    void signalAutoshutdown();
    void sendHelloIfDue();
    void sendRecord();
    bool sendWhole(const GATEMONMSG& record);
    void dropSocket();

    const std::string m_accountName;
    std::string m_skypeUser;
    std::string m_name;
    bool m_autoshutdown = false;
    bool m_helloSent = false;
    int m_port = 0;
    std::thread m_thread;
    platform::UniqueFd m_socket;
    GATEMONMSG m_record;
    mutable CCriticalSection m_lock; // the record, the socket, the Skype user and the hello flag

    std::mutex m_stopMutex;
    std::condition_variable m_stopChanged;
    bool m_stop = false;
};
