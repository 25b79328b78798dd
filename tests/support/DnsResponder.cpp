/*
 * Serves DNS replies over UDP on a background thread, for tests that need a name server that
 * answers, stays silent, answers late or refuses. The constructor binds the socket, makes an
 * eventfd and starts Serve(). The destructor sets stop_, writes the eventfd to end the poll and
 * joins the thread. Serve() reads each query and parses its question with readQuestion(). It
 * builds the reply with reply() according to the mode, then either sends it at once or holds it in
 * a queue that goes out when due. mode_ and queries_ are atomics shared between the test thread
 * and Serve().
 */
#include "DnsResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace testsupport {

namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint8_t kRcodeNxDomain = 3;
constexpr std::uint8_t kRcodeRefused = 5;

// The question's name in dotted form, and the offset just past its type and class; false when malformed.
bool readQuestion(const std::vector<std::uint8_t>& query, std::string& name, std::uint16_t& type, std::size_t& end)
{
    // Labels start at offset 12, just past the header that reply() rewrites; each label is a
    // length byte followed by that many characters, and a zero byte ends the name. Lengths above
    // 63, or labels that run past the end, fail.
    std::size_t at = 12;
    name.clear();
    while (at < query.size() && query[at] != 0) {
        const std::size_t length = query[at];
        if (length > 63 || at + 1 + length > query.size())
            return false;
        if (!name.empty())
            name += '.';
        name.append(reinterpret_cast<const char*>(&query[at + 1]), length);
        at += 1 + length;
    }
    // After the zero byte come two bytes of type and two of class; e.g. a zero at offset 29 needs
    // 34 bytes and gives end 34.
    if (at + 5 > query.size())
        return false;
    type = static_cast<std::uint16_t>(query[at + 1] << 8 | query[at + 2]);
    end = at + 5;
    return true;
}

// The reply to a query: its header and question, then the answer when there is one.
std::vector<std::uint8_t> reply(const std::vector<std::uint8_t>& query, std::size_t questionEnd, std::uint8_t rcode,
                                const in_addr* address)
{
    // The query's id, question, opcode and recursion wish; a response, authoritative, recursion available.
    std::vector<std::uint8_t> out = query;
    // Cutting at the question's end drops anything the query carried after it before the answer is
    // appended.
    out.resize(questionEnd);
    const std::uint8_t header[] = {static_cast<std::uint8_t>(0x84 | (query.at(2) & 0x79)),
        static_cast<std::uint8_t>(0x80 | rcode), 0, 1, 0, static_cast<std::uint8_t>(address ? 1 : 0), 0, 0, 0, 0};
    std::copy(std::begin(header), std::end(header), out.begin() + 2);
    if (address) {
        const std::uint8_t record[] = {0xC0, 12, 0, kTypeA, 0, 1, 0, 0, 0, 60, 0, 4};
        out.insert(out.end(), std::begin(record), std::end(record));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address->s_addr);
        out.insert(out.end(), bytes, bytes + 4);
    }
    return out;
}

} // namespace

DnsResponder::DnsResponder(const std::string& address, const std::string& name, const std::string& answer, Mode mode,
                           std::chrono::milliseconds lateBy)
    : name_(name), answer_(answer), lateBy_(lateBy), mode_(mode)
{
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(53);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // On any failure fd_ stays -1 and no thread starts, so Bound() reports false and the
    // destructor has nothing to join.
    if (fd < 0)
        return;
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1
        || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return;
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    thread_ = std::thread([this] { Serve(); });
}

DnsResponder::~DnsResponder()
{
    // stop_ is set before the eventfd write, so the woken thread sees it and leaves its loop.
    stop_ = true;
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (fd_ >= 0)
        ::close(fd_);
    if (wake_ >= 0)
        ::close(wake_);
}

void DnsResponder::Serve()
{
    struct Held {
        std::chrono::steady_clock::time_point due;
        std::vector<std::uint8_t> datagram;
        sockaddr_storage to;
        socklen_t length;
    };
    std::deque<Held> late;
    in_addr answer {};
    // The answer text is parsed once; held and immediate replies share it.
    inet_pton(AF_INET, answer_.c_str(), &answer);
    while (!stop_) {
        const auto now = std::chrono::steady_clock::now();
        // lateBy_ is fixed, so held replies are queued in due order and only the front needs
        // checking.
        while (!late.empty() && late.front().due <= now) {
            const Held& held = late.front();
            ::sendto(fd_, held.datagram.data(), held.datagram.size(), 0, reinterpret_cast<const sockaddr*>(&held.to),
                     held.length);
            late.pop_front();
        }
        // Asleep until a query, a held answer's time or the stop: a process whose CPU a test measures
        // carries this server too.
        const int timeout = late.empty() ? -1
            : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(late.front().due - now).count());
        pollfd ready[] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // A timeout, an error or the eventfd waking poll all go back to the loop head, which sends
        // due replies or sees stop_.
        if (::poll(ready, 2, timeout) <= 0 || !(ready[0].revents & POLLIN))
            continue;
        std::vector<std::uint8_t> query(512);
        sockaddr_storage from {};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(fd_, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 12)
            continue;
        query.resize(static_cast<std::size_t>(got));
        // Every datagram of at least 12 bytes counts, including malformed ones and those that
        // Silent drops.
        ++queries_;
        std::string name;
        std::uint16_t type = 0;
        std::size_t end = 0;
        if (!readQuestion(query, name, type, end))
            continue;
        // The mode is read once per query, so a SetMode() call affects only later queries; replies
        // already held still go out.
        const Mode mode = mode_;
        if (mode == Mode::Silent)
            continue;
        std::vector<std::uint8_t> datagram;
        if (mode == Mode::Refuse) {
            datagram = reply(query, end, kRcodeRefused, nullptr);
        } else {
            const bool known = strcasecmp(name.c_str(), name_.c_str()) == 0;
            // A known name asked for another type gets a success reply with no answer record;
            // names compare without regard to case.
            datagram = reply(query, end, known ? 0 : kRcodeNxDomain, known && type == kTypeA ? &answer : nullptr);
        }
        if (mode == Mode::Late) {
            late.push_back({now + lateBy_, std::move(datagram), from, length});
            continue;
        }
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&from), length);
    }
}

} // namespace testsupport
