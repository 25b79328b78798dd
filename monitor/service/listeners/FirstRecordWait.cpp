/*
 * Keeps accepted connections waiting for their first whole GATEMONMSG without blocking. add queues
 * a socket with a deadline, watch supplies poll entries in queue order, and msToNextDeadline gives
 * the poll timeout. After the poll, serve reads the ready sockets, matching the entries that watch
 * appended to the queue by index, so their order must be kept. Connections whose record is whole
 * are handed back, and the rest are kept until they end, fail or pass their deadline.
 */
#include "monitor/service/listeners/FirstRecordWait.h"

#include <sys/socket.h>

#include <cerrno>

namespace monitor {

void CFirstRecordWait::add(platform::UniqueFd socket, uid_t uid, Clock::time_point now)
{
    if (m_waiting.size() >= kMostWaiting)
        m_waiting.erase(m_waiting.begin()); // the oldest has had the most of its time
    Waiting waiting;
    waiting.socket = std::move(socket);
    waiting.uid = uid;
    waiting.deadline = now + m_patience;
    m_waiting.push_back(std::move(waiting));
}

void CFirstRecordWait::watch(std::vector<pollfd>& entries) const
{
    for (const Waiting& waiting : m_waiting)
        entries.push_back(pollfd{waiting.socket.get(), POLLIN, 0});
}

int CFirstRecordWait::msToNextDeadline(Clock::time_point now) const
{
    if (m_waiting.empty())
        return -1;
    const Clock::time_point next = m_waiting.front().deadline;
    if (next <= now)
        return 0;
    // Rounded up, so that a wake-up never comes just before the deadline it is for.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

// Appends what is available to the partial record at offset got. Returns true if bytes came or
// none are ready yet, and false on end of stream or any other error.
bool CFirstRecordWait::readSome(Waiting& waiting)
{
    auto* bytes = reinterpret_cast<unsigned char*>(&waiting.record);
    for (;;) {
        const ssize_t n = ::recv(waiting.socket.get(), bytes + waiting.got, sizeof(GATEMONMSG) - waiting.got,
                                 MSG_DONTWAIT);
        if (n > 0) {
            waiting.got += static_cast<std::size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

std::vector<CFirstRecordWait::Placed> CFirstRecordWait::serve(std::span<const pollfd> polled, Clock::time_point now)
{
    std::vector<Placed> placed;
    std::vector<Waiting> still;
    for (std::size_t i = 0; i < m_waiting.size(); ++i) {
        Waiting& waiting = m_waiting[i];
        // Entries added after the poll are not in `polled`; they are read on the next round.
        if (i < polled.size() && polled[i].revents != 0) {
            if (!readSome(waiting))
                continue;
            // A record may arrive in pieces over several rounds: a first recv of 10 bytes leaves
            // got at 10, and the next continues from there.
            if (waiting.got == sizeof(GATEMONMSG)) {
                placed.push_back(Placed{std::move(waiting.socket), waiting.uid, waiting.record});
                continue;
            }
        }
        // A connection that failed, was placed or passed its deadline is not carried over, so the
        // replaced vector no longer holds it.
        if (waiting.deadline > now)
            still.push_back(std::move(waiting));
    }
    m_waiting = std::move(still);
    return placed;
}

} // namespace monitor
