#include "channel/skype/SkypeRootImpl.h"

#include "channel/skype/SkypeCallImpl.h"
#include "channel/skype/SkypeClientObjects.h"
#include "common/FileLogger.h"
#include "skype/protocol/SkypeProtocol.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace skype {

using namespace skypeproto;

namespace {

// How often the binding looks for a client while none is connected.
constexpr auto kRetryInterval = std::chrono::milliseconds(200);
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

// An event line ("EVENT" taken off) as the sink sees it; false for one it does not know.
bool parseEvent(const std::vector<std::string>& fields, SkypeEvent& event)
{
    try {
        if (fields.size() < 2)
            return false;
        event.dispatchId = static_cast<int>(answerNumber(fields, 0));
        switch (event.dispatchId) {
        case SkypeEvent::kAttachmentStatus:
        case SkypeEvent::kConnectionStatus:
        case SkypeEvent::kUserStatus:
            event.status = answerNumber(fields, 1);
            return true;
        case SkypeEvent::kCallStatus:
            event.status = fields.size() == 3 ? answerNumber(fields, 2) : 0;
            return fields.size() == 3;
        case SkypeEvent::kCallDtmf:
            event.digit = fields.size() == 3 ? fields[2] : "";
            return fields.size() == 3;
        default:
            return false;
        }
    } catch (const SkypeException&) {
        return false;
    }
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

bool SkypeRootImpl::waitBeforeRetry()
{
    std::unique_lock<std::mutex> lock(mutex_);
    return !stopped_.wait_for(lock, kRetryInterval, [this] { return stopping_; });
}

void SkypeRootImpl::keepConnected()
{
    bool refusedLogged = false;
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
            if (!waitBeforeRetry())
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
            postAttachment(kAttachAvailable);
        readEvents(socket, generation);
        link_->drop();
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        if (attachWanted_)
            postAttachment(kAttachNotAvailable);
    }
}

void SkypeRootImpl::readEvents(int socket, SkypeLink::Generation generation)
{
    LineReader reader(socket);
    std::vector<std::string> fields;
    // A client that breaks the framing is treated as gone.
    while (reader.nextFields(fields) == LineReader::kFields) {
        if (fields[0] != kEvent) {
            link_->deliver(fields);
            continue;
        }
        fields.erase(fields.begin());
        SkypeEvent event;
        if (!parseEvent(fields, event))
            continue;
        if (event.dispatchId == SkypeEvent::kCallStatus || event.dispatchId == SkypeEvent::kCallDtmf)
            event.call = new SkypeCallImpl(link_, generation, answerNumber(fields, 1));
        dispatcher_.post(std::move(event));
    }
}

void SkypeRootImpl::postAttachment(long status)
{
    SkypeEvent event;
    event.dispatchId = SkypeEvent::kAttachmentStatus;
    event.status = status;
    dispatcher_.post(std::move(event));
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
