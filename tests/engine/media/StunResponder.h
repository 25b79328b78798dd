#pragma once

// A small STUN server on 127.0.0.1 for the tests: it answers Binding Requests with a mapped
// address of its choosing (a documentation address and the request's source port + 1000), or
// misbehaves in one of the ways a client must survive.

#include "UdpPeer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mediatest {

class StunResponder {
public:
    enum class Mode {
        Mapped,           // MAPPED-ADDRESS (with an unknown attribute before it)
        XorMappedOnly,    // only XOR-MAPPED-ADDRESS
        ErrorResponse,    // Binding Error Response
        Truncated,        // a length field that runs past the datagram
        Silent,           // never answers
        WrongTransaction, // answers with another transaction ID
        ForeignFirst,     // a forged answer from another socket first, then the real one
    };

    static constexpr std::uint32_t kMappedAddress = 0xC6336407; // 198.51.100.7
    static constexpr int kPortOffset = 1000;

    explicit StunResponder(Mode responderMode = Mode::Mapped, int ignoreFirst = 0)
        : mode(responderMode), ignoreRequests(ignoreFirst)
    {
        worker = std::thread([this] { Serve(); });
    }
    ~StunResponder()
    {
        stop = true;
        worker.join();
    }
    StunResponder(const StunResponder&) = delete;
    StunResponder& operator=(const StunResponder&) = delete;

    int Port() const { return server.Port(); }
    sockaddr_in Address() const
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
        return address;
    }
    int Requests() const { return requests.load(); }

private:
    static void Put16(std::vector<unsigned char>& out, unsigned v)
    {
        out.push_back(static_cast<unsigned char>(v >> 8));
        out.push_back(static_cast<unsigned char>(v));
    }
    static void Put32(std::vector<unsigned char>& out, std::uint32_t v)
    {
        Put16(out, v >> 16);
        Put16(out, v & 0xFFFF);
    }

    std::vector<unsigned char> Answer(const unsigned char* request, const sockaddr_in& from) const
    {
        std::vector<unsigned char> body;
        const std::uint16_t mappedPort = static_cast<std::uint16_t>(ntohs(from.sin_port) + kPortOffset);
        if (mode == Mode::XorMappedOnly) {
            Put16(body, 0x0020);
            Put16(body, 8);
            Put16(body, 0x0001);
            Put16(body, mappedPort ^ 0x2112);
            Put32(body, kMappedAddress ^ 0x2112A442u);
        } else if (mode != Mode::ErrorResponse) {
            // An attribute the client does not know, padded to a word, comes first.
            Put16(body, 0x8022);
            Put16(body, 3);
            body.insert(body.end(), {'a', 'b', 'c', 0});
            Put16(body, 0x0001);
            Put16(body, 8);
            Put16(body, 0x0001);
            Put16(body, mappedPort);
            Put32(body, kMappedAddress);
        }
        std::vector<unsigned char> out;
        Put16(out, mode == Mode::ErrorResponse ? 0x0111 : 0x0101);
        Put16(out, static_cast<unsigned>(body.size() + (mode == Mode::Truncated ? 40 : 0)));
        out.insert(out.end(), request + 4, request + 20);
        if (mode == Mode::WrongTransaction)
            out[10] ^= 0xFF;
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

    void Serve()
    {
        while (!stop) {
            pollfd waiting{server.Fd(), POLLIN, 0};
            if (poll(&waiting, 1, 20) <= 0)
                continue;
            unsigned char request[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got =
                recvfrom(server.Fd(), request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 20 || request[0] != 0x00 || request[1] != 0x01)
                continue;
            ++requests;
            if (mode == Mode::Silent || requests.load() <= ignoreRequests)
                continue;
            const std::vector<unsigned char> answer = Answer(request, from);
            if (mode == Mode::ForeignFirst) {
                std::vector<unsigned char> forged = answer;
                forged[forged.size() - 1] ^= 0x55;
                sendto(forger.Fd(), forged.data(), forged.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                       sizeof from);
            }
            sendto(server.Fd(), answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        }
    }

    Mode mode;
    int ignoreRequests;
    UdpPeer server;
    UdpPeer forger;
    std::atomic<int> requests{0};
    std::atomic<bool> stop{false};
    std::thread worker;
};

} // namespace mediatest
