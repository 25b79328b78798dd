#pragma once

#include "channel/state/GateMonMsg.h"
#include "common/CritLock.h"
#include "common/Export.h"
#include "platform/UniqueFd.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// One state connection of a channel: a TCP connection to 127.0.0.1 at a port ("monitor" to MonitorPort,
// where the monitor window listens; "gateway" to ServicePort, where the service listens) that carries the
// channel's current GATEMONMSG record at once on every change and once a second as a heartbeat. The
// process's state connection thread (CStateConnectionThread, one for all connections) sends the records
// and reconnects every second while the reader is away. A connection with autoshutdown
// is the channel's lifeline: when it cannot be made, the channel's own stop event is set.
//
// Every member may be called from any thread; the record lock is entered last by its callers' locks
// (the Skype status lock is taken before it, never after).
class CStateConnectionThread;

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

    // Hands the connection to the state connection thread, which tries it from its next tick on; returns
    // 1. The connection always goes to 127.0.0.1: `address` is not used. A second start changes nothing.
    int start(const char* name, int port, int autoshutdown, const char* address);

    // The accepted Skype user; the next update writes it into the record.
    void setSkypeUser(std::string_view user);

    // Changes the record and queues it for the state connection thread, which sends it at once. Never
    // waits for the reader: a reader that falls behind by more than a bounded number of records misses the oldest
    // of them, and one whose buffers stay full is dropped (the heartbeat brings the current record). A SIP state in `kind` (its low 24 bits not 0) replaces
    // sipState; a channel state code or user-status flags in `detail` replace skypeState and `value` the
    // balance, and for an incoming or outgoing call `text` becomes the peer. Nothing else changes: a
    // user-status change keeps sipState and, before any state code was given, the record's own code.
    void update(int kind, std::uint32_t detail, const char* text, int value);

    // At shutdown: sends a last record that says the attachment is lost, and closes the connection; returns
    // once that is done (a reader that takes nothing bounds it by the send wait). The connection is served
    // (and reconnects) until the object is destroyed.
    void close();

private:
    friend class CStateConnectionThread;
    // One service by the state connection thread: at a tick the reconnect or the heartbeat, then the
    // queued records and an asked close.
    void serve(bool tick);
    void connect();
    void signalAutoshutdown();
    // The heartbeat sent at once; false when a hello or queued changes must go first.
    bool sendHeartbeatAtOnce();
    void queueHeartbeat();
    void queueRecord(const GATEMONMSG& record);
    void sendQueued();
    void closeIfAsked();
    bool sendWhole(const GATEMONMSG& record);
    void dropSocket();

    const std::string m_accountName;
    std::string m_skypeUser;
    std::string m_name;
    bool m_autoshutdown = false;
    int m_port = 0;
    // Set by the first start, under the record lock; released by the destructor once no longer served.
    std::shared_ptr<CStateConnectionThread> m_thread;
    GATEMONMSG m_record;
    // The record, the Skype user and whether a reader is connected. Held while a record is queued, so
    // records leave in the order of the changes; never held while anything is sent.
    mutable CCriticalSection m_lock;
    bool m_connected = false;

    // Only the state connection thread uses the socket and sends: the threads that report a change (the
    // SIP dialog thread among them) never wait for a reader.
    platform::UniqueFd m_socket;
    bool m_helloSent = false;
    bool m_refusalLogged = false; // a listener that may not hear the channel was logged once

    std::mutex m_queueMutex; // what follows
    // Not a TLockedQueue: full, it drops its oldest record, and the close shares its lock.
    std::deque<GATEMONMSG> m_queue;
    bool m_closeAsked = false;
    std::condition_variable m_closed;
    bool m_stop = false; // the object goes: a close still waiting returns
};
