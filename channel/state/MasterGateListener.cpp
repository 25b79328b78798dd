/*
 * Runs the master channel's accept thread. listen binds a loopback socket, and the thread waits
 * for connections and hands each one from root or this process's own user to its own reader, which
 * feeds the shared slave list. The one wakeup is shared with every reader, so raising it ends the
 * accept wait and every reader's wait together.
 */
#include "channel/state/MasterGateListener.h"

#include "channel/state/LocalListener.h"
#include "common/FileLogger.h"
#include "platform/TcpPeerUid.h"

#include <unistd.h>

#include <algorithm>
#include <optional>

CMasterGateListener::~CMasterGateListener()
{
    shutdown();
}

bool CMasterGateListener::listen(int port)
{
    // While the accept thread runs, a second call keeps the current socket and port.
    if (m_thread.running())
        return true;
    CFileLogger* log = logger();
    LocalListen listening = listenLocalTcp(kHost, port);
    switch (listening.failed) {
    case LocalListen::Step::Socket:
        log->log(CFileLogger::error, "Failed to create a socket for master listener");
        return false;
    case LocalListen::Step::Bind:
        log->log(CFileLogger::error, "Failed to bind socket for master listener, error %d", listening.error);
        break;
    case LocalListen::Step::Name:
        log->log(CFileLogger::error, "Could not get socket information for master listener, error %d",
                 listening.error);
        break;
    case LocalListen::Step::Listen:
        log->log(CFileLogger::error, "Could not put on listen the master listener, error %d", listening.error);
        break;
    case LocalListen::Step::None:
        break;
    }
    // After a logged Bind, Name or Listen failure, control falls through to the final error log.
    if (listening.failed == LocalListen::Step::None && listening.port != 0) {
        m_socket = std::move(listening.socket);
        m_wakeup = std::make_shared<platform::WakeupFd>();
        // The second callable is the thread's stop action: raising the wakeup makes a blocked wait
        // return.
        if (m_thread.start([this](std::stop_token stop) { acceptLoop(stop); }, [this] { m_wakeup->raise(); })) {
            m_port = listening.port;
            log->log(CFileLogger::info, "Listening as master on [%s:%d]", kHost, listening.port);
            return true;
        }
        // The thread could not be made, and closing the socket lets a later listen start afresh.
        m_socket.reset();
    }
    log->log(CFileLogger::error, "Failed to start master listener on [%s:%d]", kHost, port);
    return false;
}

void CMasterGateListener::acceptLoop(const std::stop_token& stop)
{
    while (!stop.stop_requested()) {
        LocalAccept next = acceptLocalTcp(m_socket.get(), *m_wakeup);
        switch (next.result) {
        case LocalAccept::Result::Accepted:
            // Ended readers are destroyed here, on the accept thread, before the new one is added.
            reapEnded();
            startReader(std::move(next.socket));
            break;
        case LocalAccept::Result::Again:
            break;
        case LocalAccept::Result::Stopped:
            return;
        case LocalAccept::Result::Failed:
            logger()->log(CFileLogger::error,
                          next.inWait ? "Master listener failed to select a socket, error %d"
                                      : "Master listener failed to accept a socket connection, error %d",
                          next.error);
            return;
        }
    }
}

void CMasterGateListener::startReader(platform::UniqueFd socket)
{
    const std::optional<uid_t> uid = platform::tcpPeerUid(socket.get());
    // A peer whose user cannot be found is refused too, and is logged as user -1.
    if (!uid || (*uid != 0 && *uid != ::geteuid())) {
        logger()->log(CFileLogger::warning, "Master listener refused a connection of user %d",
                      uid ? static_cast<int>(*uid) : -1);
        return;
    }
    logger()->log(CFileLogger::info, "Master listener has received an incoming connection request");
    auto reader = std::make_unique<CMasterGateReader>(m_slaves, std::move(socket), m_wakeup);
    if (reader->start())
        m_readers.push_back(std::move(reader));
}

void CMasterGateListener::reapEnded()
{
    std::erase_if(m_readers, [](const std::unique_ptr<CMasterGateReader>& reader) { return reader->ended(); });
}

void CMasterGateListener::shutdown()
{
    if (!m_thread.running())
        return;
    CFileLogger* log = logger();
    log->log(CFileLogger::info, "Master listener is shutting down");
    // The accept thread is the other code that changes m_readers, so it is stopped before the
    // socket closes and the readers go.
    m_thread.stop();
    m_socket.reset();
    m_port = 0;
    if (!m_readers.empty()) {
        log->log(CFileLogger::info, "Master listener shutting down its %d notifiers", static_cast<int>(m_readers.size()));
        // Each reader's wait has already ended on the raised wakeup, so destroying the readers
        // ends their threads.
        m_readers.clear();
    }
    log->log(CFileLogger::info, "Master listener has been shut down");
}
