/*
 * Runs one thread per monitor connection. The thread waits on the socket or the listener's wakeup,
 * reads whatever bytes are there without blocking, and feeds them through a record stream into the
 * slave list.
 */
#include "channel/state/MasterGateReader.h"

#include "channel/state/RecordStream.h"
#include "channel/state/SlaveGatesCollection.h"

#include <sys/socket.h>

#include <cerrno>

CMasterGateReader::CMasterGateReader(CSlaveGatesCollection& slaves, platform::UniqueFd socket,
                                     std::shared_ptr<const platform::WakeupFd> wakeup)
    : m_slaves(slaves), m_socket(std::move(socket)), m_wakeup(std::move(wakeup))
{
}

CMasterGateReader::~CMasterGateReader()
{
    // The wake-up is the listener's, raised before readers are destroyed at its shutdown; a reaped
    // reader's thread has ended already.
    m_thread.stop();
}

bool CMasterGateReader::start()
{
    return m_thread.start([this](std::stop_token stop) { run(stop); });
}

void CMasterGateReader::run(const std::stop_token& stop)
{
    CRecordStream<SKYPEACCINFO> stream;
    // Each read takes up to 64 records, 2816 bytes; the stream carries any partial record over to
    // the next read.
    unsigned char buffer[64 * sizeof(SKYPEACCINFO)];
    while (!stop.stop_requested()) {
        if (m_wakeup->waitReadable(m_socket.get()) != platform::WakeupFd::Wait::Readable)
            break;
        const ssize_t got = ::recv(m_socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // Zero means the peer closed the connection, and any other error also ends it.
        if (got <= 0)
            break;
        stream.take(buffer, static_cast<std::size_t>(got), [this](const SKYPEACCINFO& record) {
            m_slaves.update(record);
            return true;
        });
    }
    // This is set last, so the listener reaps the reader only once the loop is over.
    m_ended = true;
}
