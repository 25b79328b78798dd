#pragma once

// The stand-in Skype client's automation protocol. One header serves the client program, skypectl and the
// core library's binding, so the three always agree.
//
// Transport: a Unix stream socket, kSocketName in the account's Skype folder (mode 0700). Each side checks
// the other's credentials (SO_PEERCRED): only processes of the client's own uid may talk to it.
//
// Framing: one message per line ("\n"); fields separated by single spaces; inside a field every byte up to
// and including the space, "%" and DEL is written as "%XX" (so an empty field is two adjacent spaces, and
// any UTF-8 text passes). A line longer than kMaxLine ends the connection.
//
//   request   SEQ VERB ARG...          from the binding or skypectl
//   response  SEQ OK RESULT...         or  SEQ ERROR DESCRIPTION
//   event     EVENT ID ARG...          to connections that have attached, in the order things happened
//
// Events, by the automation interface's dispatch ids:
//   EVENT 4 STATUS         attachment          EVENT 8 CALLID STATUS   call status
//   EVENT 5 STATUS         connection          EVENT 14 CALLID DIGIT   DTMF from the peer
//   EVENT 6 STATUS         user status
// After every ATTACH the client sends EVENT 4 0, then its connection status and its user status.

#include "skype/protocol/SkypeCallStatus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace skypeproto {

inline constexpr long kProtocolVersion = 8;

// Files in the Skype folder.
inline constexpr const char* kSocketName = "automation.sock";
inline constexpr const char* kSharedXml = "shared.xml";
inline constexpr const char* kInstanceLock = "instance.lock";
// Main-window entries: one file per window, "<pid>.window", with lines "key=value" (kWindowKey...).
inline constexpr const char* kWindowsFolder = "windows";
inline constexpr const char* kWindowSuffix = ".window";
inline constexpr const char* kMainWindowClass = "StandInMainForm.UnicodeClass";
inline constexpr const char* kWindowKeyClass = "class";
inline constexpr const char* kWindowKeyTitle = "title";
inline constexpr const char* kWindowKeyPid = "pid";
inline constexpr const char* kWindowKeyStart = "start";   // the owner's start time, /proc/PID/stat field 22
inline constexpr const char* kWindowKeyVisible = "visible";
inline constexpr const char* kWindowKeyMinimized = "minimized";
inline constexpr const char* kWindowKeyEnabled = "enabled";
// Written by whoever places the window; an entry without them has not been placed.
inline constexpr const char* kWindowKeyActive = "active";
inline constexpr const char* kWindowKeyLeft = "left"; // the top-left corner in screen coordinates
inline constexpr const char* kWindowKeyTop = "top";

inline constexpr std::size_t kMaxLine = 64 * 1024;

// Automation verbs (the binding).
inline constexpr const char* kHello = "HELLO";                    // PROTOCOL -> the client's PROTOCOL
inline constexpr const char* kAttach = "ATTACH";                  // PROTOCOL
inline constexpr const char* kGetLoggedUser = "GET_LOGGED_USER";  // -> NAME (empty when nobody is signed in)
inline constexpr const char* kGetCredit = "GET_CREDIT";           // -> HUNDREDTHS
inline constexpr const char* kStartCall = "START_CALL";           // CALLEE -> CALLID
inline constexpr const char* kCallInfo = "CALL_INFO";             // CALLID -> PEER DISPLAY KIND STATUS REASON DIGITS
inline constexpr const char* kCallHold = "CALL_HOLD";             // CALLID
inline constexpr const char* kCallUnhold = "CALL_UNHOLD";         // CALLID
inline constexpr const char* kCallHangUp = "CALL_HANGUP";         // CALLID
inline constexpr const char* kCallAnswer = "CALL_ANSWER";         // CALLID
inline constexpr const char* kCallSendDigit = "CALL_SEND_DIGIT";  // CALLID DIGIT
inline constexpr const char* kCallInputPort = "CALL_INPUT_PORT";  // CALLID TYPE PORT: audio from the port
inline constexpr const char* kCallOutputPort = "CALL_OUTPUT_PORT"; // CALLID TYPE PORT: audio to the port
inline constexpr const char* kCallCanTransfer = "CALL_CAN_TRANSFER"; // CALLID NAME -> 1 or 0
inline constexpr const char* kCallTransfer = "CALL_TRANSFER";     // CALLID NAME
inline constexpr const char* kCloseClient = "CLOSE_CLIENT";       // the client ends after answering

// Network verbs (skypectl and tests play the Skype network).
inline constexpr const char* kLogin = "LOGIN";            // NAME
inline constexpr const char* kLogout = "LOGOUT";
inline constexpr const char* kSetStatus = "SET_STATUS";   // USERSTATUS (the numbers of event 6)
inline constexpr const char* kSetCredit = "SET_CREDIT";   // HUNDREDTHS
inline constexpr const char* kPeer = "PEER";              // NAME DISPLAY ANSWER AFTER_MS PLAY RECORD
inline constexpr const char* kCallIn = "CALL_IN";         // PEER DISPLAY PLAY RECORD -> CALLID
inline constexpr const char* kPeerHangUp = "PEER_HANGUP"; // CALLID
inline constexpr const char* kPeerHold = "PEER_HOLD";     // CALLID
inline constexpr const char* kPeerResume = "PEER_RESUME"; // CALLID
inline constexpr const char* kPeerDtmf = "PEER_DTMF";     // CALLID DIGIT
inline constexpr const char* kListCalls = "LIST_CALLS";   // -> (CALLID PEER KIND STATUS DIGITS)...
inline constexpr const char* kWaitCall = "WAIT_CALL";     // CALLID STATUS TIMEOUT_MS -> 1 or 0
inline constexpr const char* kSetAccess = "SET_ACCESS";   // ask|allow|deny (kAccess...)

inline constexpr const char* kOk = "OK";
inline constexpr const char* kError = "ERROR";
inline constexpr const char* kEvent = "EVENT";

// How a declared peer answers the account's calls (PEER's ANSWER field).
inline constexpr const char* kAnswerAfter = "after";
inline constexpr const char* kAnswerNever = "never";
inline constexpr const char* kAnswerBusy = "busy";
inline constexpr const char* kAnswerRefuse = "refuse";
inline constexpr const char* kAnswerOffline = "offline";

// How the person at the client answers a program that attaches (SET_ACCESS): "allow" at once (status 0);
// "ask" leaves it pending (status 1) until "allow" or "deny" (status 2).
inline constexpr const char* kAccessAllow = "allow";
inline constexpr const char* kAccessAsk = "ask";
inline constexpr const char* kAccessDeny = "deny";

// What a party plays into a call (PLAY fields): empty for silence, "wav:ABSOLUTE_PATH" or "tone:HZ".
inline constexpr std::string_view kPlayWav = "wav:";
inline constexpr std::string_view kPlayTone = "tone:";

// The only audio device type the client takes for SetInputPort and SetOutputPort: a TCP port.
inline constexpr long kDeviceTypePort = 1;

// Audio on a call's port: raw signed 16-bit little-endian mono PCM at 16 kHz, no header.
inline constexpr int kAudioRate = 16000;
inline constexpr int kAudioFrameMs = 20;
inline constexpr int kAudioFrameSamples = kAudioRate * kAudioFrameMs / 1000;

enum EventId { kEventAttachment = 4, kEventConnection = 5, kEventUserStatus = 6, kEventCallStatus = 8,
               kEventDtmf = 14 };

enum AttachmentStatus { kAttachSuccess = 0, kAttachPending = 1, kAttachRefused = 2, kAttachNotAvailable = 3,
                        kAttachAvailable = 4 };

enum ConnectionStatus { kConnOffline = 0, kConnConnecting = 1, kConnPausing = 2, kConnOnline = 3 };

enum UserStatus { kUserOffline = 0, kUserOnline = 1, kUserAway = 2, kUserNotAvailable = 3, kUserDnd = 4,
                  kUserInvisible = 5, kUserLoggedOut = 6, kUserSkypeMe = 7 };

enum CallKind { kKindIncomingPstn = 0, kKindOutgoingPstn = 1, kKindIncomingP2p = 2, kKindOutgoingP2p = 3 };

enum EndReason { kReasonMisc = 0, kReasonNoSuchUser = 1, kReasonUserOffline = 2, kReasonSessionTerminated = 4 };

// --- Framing -------------------------------------------------------------------------------------------

inline bool needsEscape(unsigned char c) { return c <= 0x20 || c == '%' || c == 0x7f; }

inline void appendEscaped(std::string& out, std::string_view field)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : field) {
        const auto c = static_cast<unsigned char>(ch);
        if (needsEscape(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        } else {
            out += ch;
        }
    }
}

// One message as a line, newline included.
inline std::string formatLine(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ' ';
        appendEscaped(line, fields[i]);
    }
    line += '\n';
    return line;
}

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A line (without its newline) back into fields; false when an escape is malformed or a raw byte that
// must be escaped appears.
inline bool parseLine(std::string_view line, std::vector<std::string>& fields)
{
    fields.assign(1, std::string());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (ch == ' ') {
            fields.emplace_back();
        } else if (ch == '%') {
            if (i + 2 >= line.size())
                return false;
            const int high = hexValue(line[i + 1]);
            const int low = hexValue(line[i + 2]);
            if (high < 0 || low < 0)
                return false;
            fields.back() += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (needsEscape(static_cast<unsigned char>(ch))) {
            return false;
        } else {
            fields.back() += ch;
        }
    }
    return true;
}

// Sends all of `data`; false when the peer has gone. Never raises SIGPIPE.
inline bool sendAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads newline-terminated lines from a socket.
class LineReader {
public:
    enum Result { kLine, kClosed, kTooLong, kTimeout };

    explicit LineReader(int fd) : fd_(fd) {}

    // Waits until a whole line is there (returned without its newline), the peer closes or fails
    // (kClosed), the line grows past kMaxLine, or no byte arrives for `timeoutMs` (-1: no limit).
    Result next(std::string& line, int timeoutMs = -1)
    {
        for (;;) {
            const std::size_t end = buffer_.find('\n', scanned_);
            if (end != std::string::npos) {
                line.assign(buffer_, 0, end);
                buffer_.erase(0, end + 1);
                scanned_ = 0;
                return kLine;
            }
            scanned_ = buffer_.size();
            if (buffer_.size() > kMaxLine)
                return kTooLong;
            if (timeoutMs >= 0) {
                pollfd waiting{fd_, POLLIN, 0};
                const int ready = ::poll(&waiting, 1, timeoutMs);
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready == 0)
                    return kTimeout;
            }
            char chunk[4096];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return kClosed;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // The next line as fields; a line that breaks the framing counts as the end (kMalformed), since the
    // peer cannot be followed any further.
    enum FieldsResult { kFields, kEnded, kMalformed, kSilent };
    FieldsResult nextFields(std::vector<std::string>& fields, int timeoutMs = -1)
    {
        std::string line;
        switch (next(line, timeoutMs)) {
        case kLine:
            return parseLine(line, fields) && fields.size() >= 2 ? kFields : kMalformed;
        case kTimeout:
            return kSilent;
        default:
            return kEnded;
        }
    }

private:
    int fd_;
    std::string buffer_;
    std::size_t scanned_ = 0;
};

// --- Socket helpers ------------------------------------------------------------------------------------

// The socket's address; false when the path does not fit into sockaddr_un.
inline bool makeAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Connects to the client's socket; the socket, or -1 with errno set (ENOENT or ECONNREFUSED: no client
// listens). A peer of another account is refused (EPERM); its credentials go to `credentials`.
inline int connectToClient(const std::string& path, ucred& credentials);

// The credentials of the process at the other end; false when they cannot be read.
inline bool peerCredentials(int fd, ucred& credentials)
{
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           length == sizeof credentials;
}

inline int connectToClient(const std::string& path, ucred& credentials)
{
    sockaddr_un address{};
    if (!makeAddress(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int failure = errno;
        ::close(fd);
        errno = failure;
        return -1;
    }
    if (!peerCredentials(fd, credentials) || credentials.uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

} // namespace skypeproto
