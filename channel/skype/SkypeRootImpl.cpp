#include "channel/skype/SkypeRootImpl.h"

#include "channel/skype/SkypeCallImpl.h"
#include "channel/skype/SkypeClientObjects.h"
#include "common/FileLogger.h"
#include "skype/protocol/SkypeProtocol.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <string>

namespace skype {

using namespace skypeproto;

namespace {

// How often the binding looks for a client while none is connected.
constexpr auto kRetryInterval = std::chrono::milliseconds(200);
// A client that keeps breaking its answers is tried again after 0.4, 0.8, ... and at most 3.2 s.
constexpr unsigned kDoublings = 4;
constexpr int kHelloTimeoutMs = 5000;

// A client that has just ended may still complete a connection that no one will ever serve: only a client
// that answers counts as there.
bool answersHello(int socket)
{
    if (!sendAll(socket, formatLine({"0", kHello, std::to_string(kProtocolVersion)})))
        return false;
    LineReader reader(socket);
    std::vector<std::string> fields;
    return reader.nextFields(fields, kHelloTimeoutMs) == LineReader::kFields && fields[0] == "0" &&
           fields[1] == kOk;
}

// A whole number field; false for anything else (letters, an empty field, a number past long).
bool numberField(const std::vector<std::string>& fields, std::size_t index, long& value)
{
    try {
        value = answerNumber(fields, index);
        return true;
    } catch (const SkypeException&) {
        return false;
    }
}

// An event line ("EVENT" taken off) as the sink sees it, with the call id of a call's event; false for one
// it does not know or cannot read.
bool parseEvent(const std::vector<std::string>& fields, SkypeEvent& event, long& callId)
{
    long id = 0;
    if (fields.size() < 2 || !numberField(fields, 0, id))
        return false;
    event.dispatchId = static_cast<int>(id);
    switch (event.dispatchId) {
    case SkypeEvent::kAttachmentStatus:
    case SkypeEvent::kConnectionStatus:
    case SkypeEvent::kUserStatus:
        return numberField(fields, 1, event.status);
    case SkypeEvent::kCallStatus:
        return fields.size() == 3 && numberField(fields, 1, callId) && numberField(fields, 2, event.status);
    case SkypeEvent::kCallDtmf:
        event.digit = fields.size() == 3 ? fields[2] : "";
        return fields.size() == 3 && numberField(fields, 1, callId);
    default:
        return false;
    }
}

// The fields of a line shown in the log: escaped as on the wire, and cut short.
std::string shownLine(const std::vector<std::string>& fields)
{
    constexpr std::size_t kShown = 80;
    std::string line = formatLine(fields);
    line.pop_back();
    if (line.size() > kShown)
        line = line.substr(0, kShown) + "...";
    return line;
}

} // namespace

SkypeRootImpl::SkypeRootImpl(std::string skypeFolder) : socketPath_(std::move(skypeFolder) + kSocketName)
{
    // The keeper looks at `stopping_` rather than its token: it does so under the mutex that orders a stop
    // against a connection it is adopting.
    keeper_.startOrThrow([this](std::stop_token) { keepConnected(); }, [this] { wakeForStop(); });
}

SkypeRootImpl::~SkypeRootImpl()
{
    keeper_.stop();
    dispatcher_.stop();
}

void SkypeRootImpl::wakeForStop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    link_->interrupt();
}

bool SkypeRootImpl::waitBeforeRetry(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return !stopped_.wait_for(lock, delay, [this] { return stopping_; });
}

void SkypeRootImpl::keepConnected()
{
    bool refusedLogged = false;
    // Connections in a row that ended before the client said anything the binding understood: each waits
    // twice as long as the one before, so a client that breaks its answers is not hammered.
    unsigned failures = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
        }
        ucred peer{};
        int socket = connectToClient(socketPath_, peer);
        if (socket >= 0 && !answersHello(socket)) {
            close(socket);
            socket = -1;
            errno = ECONNREFUSED;
        }
        if (socket < 0) {
            if (errno == EPERM && !refusedLogged) {
                logger()->log(CFileLogger::error, "Skype client at %s runs under another account (uid %u)",
                              socketPath_.c_str(), static_cast<unsigned>(peer.uid));
                refusedLogged = true;
            }
            if (!waitBeforeRetry(kRetryInterval))
                return;
            continue;
        }
        refusedLogged = false;
        const SkypeLink::Generation generation = link_->adopt(socket, peer.pid);
        {
            // A stop that came while connecting must still wake the reader.
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                link_->drop();
                return;
            }
        }
        if (attachWanted_)
            postAttachment(kAttachAvailable, generation);
        const Session session = readEvents(socket, generation);
        link_->drop();
        // What the connection still had queued speaks of a client that has gone.
        dispatcher_.dropFrom(generation);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
        }
        if (attachWanted_)
            postAttachment(kAttachNotAvailable);
        if (session.understood) {
            if (failures > 0)
                logger()->log(CFileLogger::info, "Skype client at %s answers again, after %u broken connections",
                              socketPath_.c_str(), failures);
            failures = 0;
            // Even a client that answers and then hangs up each time is not connected to more often.
            if (!waitBeforeRetry(kRetryInterval))
                return;
            continue;
        }
        // Logged once for the whole run of failures.
        if (failures++ == 0)
            logger()->log(CFileLogger::warning,
                          "Skype client at %s broke its answers (%s): connecting again after growing pauses",
                          socketPath_.c_str(), session.broken.c_str());
        if (!waitBeforeRetry(kRetryInterval * (1u << std::min(failures, kDoublings))))
            return;
    }
}

SkypeRootImpl::Session SkypeRootImpl::readEvents(int socket, SkypeLink::Generation generation)
{
    Session session;
    // Lines that were read but not understood: the first is logged, the rest only counted.
    std::size_t skipped = 0;
    try {
        LineReader reader(socket);
        std::string line;
        std::vector<std::string> fields;
        for (;;) {
            const LineReader::Result result = reader.next(line);
            if (result == LineReader::kTooLong) {
                session.broken = "a line longer than " + std::to_string(kMaxLine) + " bytes";
                break;
            }
            if (result != LineReader::kLine) {
                if (!session.understood)
                    session.broken = "the connection ended without an answer";
                break;
            }
            // A client that breaks the framing cannot be followed any further: it is treated as gone.
            if (!parseLine(line, fields) || fields.size() < 2) {
                session.broken = "a line that breaks the framing";
                break;
            }
            SkypeEvent event;
            long callId = 0;
            if (fields[0] != kEvent) {
                session.understood = link_->deliver(fields) || session.understood;
                continue;
            }
            fields.erase(fields.begin());
            if (!parseEvent(fields, event, callId)) {
                if (skipped++ == 0)
                    logger()->log(CFileLogger::warning, "Skype event not understood, skipped: EVENT %s",
                                  shownLine(fields).c_str());
                continue;
            }
            session.understood = true;
            if (event.dispatchId == SkypeEvent::kCallStatus || event.dispatchId == SkypeEvent::kCallDtmf)
                event.call = new SkypeCallImpl(link_, generation, callId);
            dispatcher_.post(std::move(event), generation);
        }
    } catch (const std::exception& failure) {
        session.broken = failure.what();
    }
    if (skipped > 1)
        logger()->log(CFileLogger::warning, "Skype events not understood: %zu more skipped", skipped - 1);
    return session;
}

void SkypeRootImpl::postAttachment(long status, SkypeLink::Generation generation)
{
    SkypeEvent event;
    event.dispatchId = SkypeEvent::kAttachmentStatus;
    event.status = status;
    dispatcher_.post(std::move(event), generation);
}

std::string SkypeRootImpl::GetLoggedUser()
{
    const auto answer = link_->request({kGetLoggedUser});
    if (answer.empty())
        throw SkypeException("the Skype client gave a malformed answer");
    return answer[0];
}

long SkypeRootImpl::GetProtocolVersion() { return kProtocolVersion; }

void SkypeRootImpl::AttachClient(long protocol, long /*wait*/)
{
    // Wanted before the connection is looked at: a client that appears meanwhile is then reported.
    attachWanted_ = true;
    if (!link_->connected()) {
        postAttachment(kAttachNotAvailable);
        return;
    }
    link_->request({kAttach, std::to_string(protocol)});
}

MTObjects::THolder<ISkypeCall> SkypeRootImpl::StartCall(const std::string& callee, const std::string&,
                                                        const std::string&, const std::string&)
{
    const SkypeLink::Generation generation = link_->generation();
    const auto answer = link_->request({kStartCall, callee}, generation);
    return new SkypeCallImpl(link_, generation, answerNumber(answer, 0));
}

MTObjects::THolder<ISkypeProfile> SkypeRootImpl::GetUserProfile()
{
    if (!link_->connected())
        throw SkypeException("no Skype client is running");
    return new SkypeProfileImpl(link_);
}

MTObjects::THolder<ISkypeClient> SkypeRootImpl::GetClientProgram()
{
    const SkypeLink::Generation generation = link_->generation();
    const pid_t pid = link_->clientPid();
    if (pid == 0)
        throw SkypeException("no Skype client is running");
    return new SkypeClientImpl(link_, generation, pid);
}

std::vector<MTObjects::THolder<ISkypeCall>> SkypeRootImpl::GetActiveCalls()
{
    const SkypeLink::Generation generation = link_->generation();
    const auto answer = link_->request({kListCalls}, generation);
    // Five fields a call: id, peer, kind, status, digits.
    constexpr std::size_t kFields = 5;
    if (answer.size() % kFields != 0)
        throw SkypeException("the Skype client listed its calls in an unknown form");
    std::vector<MTObjects::THolder<ISkypeCall>> calls;
    for (std::size_t i = 0; i < answer.size(); i += kFields) {
        const std::vector<std::string> call(answer.begin() + static_cast<long>(i),
                                            answer.begin() + static_cast<long>(i + kFields));
        if (!isFinalCallStatus(answerNumber(call, 3)))
            calls.emplace_back(new SkypeCallImpl(link_, generation, answerNumber(call, 0)));
    }
    return calls;
}

unsigned long SkypeRootImpl::Advise(ISkypeEventSink* sink) { return dispatcher_.advise(sink); }

bool SkypeRootImpl::Unadvise(unsigned long cookie) { return dispatcher_.unadvise(cookie); }

} // namespace skype

MTObjects::THolder<ISkypeRoot> CreateSkypeRoot(const std::string& clientProgram, const std::string& skypeFolder)
{
    struct stat info{};
    if (clientProgram.empty() || stat(clientProgram.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        access(clientProgram.c_str(), X_OK) != 0)
        return {};
    return new skype::SkypeRootImpl(skypeFolder);
}
