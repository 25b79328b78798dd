/*
 * Sets up and tears down a call's RTP session and publishes its state to the media threads. Init
 * reads the port range and bind address from the globals, then picks the direct or STUN path.
 * OpenSockets draws pairs from the pool and gives each to OpenDirectPair or OpenStunPair; a pair
 * that works is published by AdoptSockets. Open also builds the offered formats and SRTP entries,
 * once. Close stops sending and receiving, unregisters, closes the sockets and frees the pair. The
 * sending and receiving switches set atomics, move the call on and off the media timer, and fill
 * and refresh its send context.
 */
#include "engine/media/RTPCallImpl.h"

#include "engine/media/CodecFactory.h"
#include "engine/media/CodecNames.h"
#include "engine/media/EngineClock.h"
#include "engine/media/LocalAddress.h"
#include "engine/media/MediaFormat.h"
#include "engine/media/MediaRegistry.h"
#include "engine/media/MediaTimer.h"
#include "engine/media/OfferedCryptos.h"
#include "engine/media/RtpLog.h"
#include "engine/media/RtpPortPool.h"
#include "engine/media/StunClient.h"
#include "engine/api/DtmfEvents.h"
#include "engine/api/IBizCallFactory.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Pairs tried before giving up; each pair that fails to bind or to map through STUN makes
// OpenSockets take another.
constexpr int kSocketAttempts = 5;

// With RFC 2833 among the line's DTMF modes, events 0-15 use the line's payload type at 8000 Hz;
// otherwise payload type -1 is given.
SL::ParamListHolder TelephoneEventFormatFor(const MediaLineParams& params)
{
    if (params.dtmfModes & dtmf::kModeRfc2833)
        return MakeFormatList(params.telephoneEventPayload, "telephone-event", 8000, "0-15");
    return MakeFormatList(-1, "", 8000, "");
}

// Binds to `address` (IPv4 text), or to any address when it is empty.
bool BindTo(int fd, const std::string& address, int port)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Text that is not an IPv4 address fails the bind rather than falling back to any address.
    if (!address.empty() && inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1)
        return false;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    // A negative fd (socket() failed) gives false without bind being called.
    return fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

void CloseIfOpen(int fd)
{
    if (fd >= 0)
        close(fd);
}

bool MakeNonBlocking(int fd)
{
    // The existing flags are kept and O_NONBLOCK is added; a failed F_GETFL or F_SETFL gives
    // false.
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

// Every locked holder is built on the one shared lock, and createdAtMs anchors ElapsedMs.
RTPCallImpl::RTPCallImpl(const MediaLineParams& params)
    : sharedLock(new MTObjects::SharedCriticalSectionImpl()),
      inbandDetection(params.inbandDtmfDetection),
      levelMetering(params.levelMetering),
      listenerHolder(sharedLock),
      captureHolder(sharedLock),
      playerHolder(sharedLock),
      tapHolder(sharedLock),
      sendCodecHolder(sharedLock),
      receiveCodecHolder(sharedLock),
      inboundHolder(sharedLock),
      outboundHolder(sharedLock),
      codecFactory(GetCodecFactory()),
      offeredPacketTime(params.ptime),
      dtmfQueue(DtmfRequest{}),
      createdAtMs(EngineClockMs())
{
    SetTelephoneEventFormat(TelephoneEventFormatFor(params));
    InitDtmfDetector(&detector);
}

RTPCallImpl::~RTPCallImpl()
{
    // A still-held pair is released in the pool here; Close zeroes poolPort, so a closed call is
    // not released twice.
    CloseSockets();
    if (poolPort != 0)
        MarkPortPair(poolPort, 0);
}

MTObjects::THolder<ICall> RTPCallImpl::CallFace()
{
    // dynamic_cast yields null when the object does not derive from ICall.
    return MTObjects::THolder<ICall>(dynamic_cast<ICall*>(this));
}

// ---- ports, sockets and addresses ----

bool RTPCallImpl::UpdateLocalAddress(std::string remoteHost)
{
    MediaLineParams params;
    GetMediaLineParams(&params);
    // With the public-address check on, the STUN-mapped address stays.
    if (!params.skipPublicAddressCheck)
        return false;
    std::string address = boundAddress;
    // The bound address wins. Otherwise the route to remoteHost picks the address, and no route
    // gives false, which sends Init down the STUN path.
    if (address.empty() && !BestLocalAddressFor(remoteHost, &address))
        return false;
    MTObjects::SharedCriticalSectionLocker locker(sharedLock);
    // Written under the shared lock, as the STUN path writes it too.
    localAddress = address;
    return true;
}

bool RTPCallImpl::Init(std::string remoteHost)
{
    // A repeated Init keeps its sockets. Only a directly bound session refreshes its announced
    // address for the new remote host; a STUN mapping stays.
    if (initialised) {
        if (!stunMapped)
            UpdateLocalAddress(remoteHost);
        return true;
    }
    initialised = true;
    poolPort = 0;
    int first = 0;
    int last = 0;
    MTObjects::THolder<IGlobals> globals;
    GetBizCallFactory()->GetGlobals(&globals);
    if (!globals.IsNullOrInvalid()) {
        first = globals->GetRTPFirstPort();
        last = globals->GetRTPLastPort();
        // The SIP side's card: media sockets on it too, not on every card of the computer.
        const std::string bindAddress = globals->GetBindAddress();
        in_addr parsed{};
        boundAddress = inet_pton(AF_INET, bindAddress.c_str(), &parsed) == 1 && parsed.s_addr != htonl(INADDR_ANY)
                           ? bindAddress
                           : std::string();
    }
    // True only when the public-address check is off and an address was found; this picks the
    // direct path, else STUN.
    const bool direct = UpdateLocalAddress(remoteHost);

    MediaLineParams params;
    GetMediaLineParams(&params);
    if (OpenSockets(direct ? SocketPath::Direct : SocketPath::Stun, params, first, last))
        return true;
    // A failed set-up leaves the session as it was, so that a later Init tries again instead of
    // reporting sockets it does not have.
    initialised = false;
    stunMapped = false;
    return false;
}

bool RTPCallImpl::OpenSockets(SocketPath path, const MediaLineParams& params, int firstPort, int lastPort)
{
    for (int attempt = 0; attempt < kSocketAttempts; ++attempt) {
        const int port = AllocatePortPair(firstPort, lastPort);
        // 0 means the pool has no free pair; retrying cannot help, so it fails at once.
        if (port == 0) {
            const RtpPortPool& pool = GlobalRtpPortPool();
            RtpLog(rtp_log::kError, __LINE__, [&](std::ostream& text) {
                // The last port is first + count - 1: first 10000 and count 2000 give 10000-11999.
                text << "Initialization of RTP session is failed. No free ports in range [" << pool.FirstPort() << "-"
                     << pool.FirstPort() + pool.PortCount() - 1 << "]";
            });
            return false;
        }
        if (path == SocketPath::Direct) {
            bool fatal = false;
            if (OpenDirectPair(port, &fatal))
                return true;
            // Only failing to create the RTCP socket is fatal; a bind failure moves on to the next
            // pair.
            if (fatal)
                return false;
        } else {
            // Set on each STUN attempt; Init clears it again when every attempt fails.
            stunMapped = true;
            if (OpenStunPair(port, params))
                return true;
        }
    }
    RtpLog(rtp_log::kError, __LINE__, [](std::ostream& text) {
        text << "Initialization of RTP session is failed. No available resources (ports) or STUN is not available";
    });
    return false;
}

bool RTPCallImpl::OpenDirectPair(int port, bool* fatal)
{
    const int rtp = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // errno is saved before the second socket() call can overwrite it.
    const int rtpError = errno;
    const int rtcp = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // An RTP socket failure alone is not fatal: it is left to the bind check and retried on
    // another pair.
    if (rtcp < 0) {
        const int error = errno;
        RtpLog(rtp_log::kError, __LINE__, [&](std::ostream& text) {
            text << "Initialization of RTP session is failed. Cannot create RTP sockets. Error code=" << error;
        });
        CloseIfOpen(rtp);
        *fatal = true;
        return false;
    }
    // An RTP socket that could not be made shows up as a bind failure.
    const bool rtpBound = BindTo(rtp, boundAddress, port);
    // The socket() error when rtp was never made, else the errno left by the failed RTP bind.
    const int bindError = rtp < 0 ? rtpError : errno;
    // RTCP is bound to the next port only after RTP bound: port 10000 gives RTP 10000, RTCP 10001.
    const bool rtcpBound = rtpBound && BindTo(rtcp, boundAddress, port + 1);
    if (rtpBound && rtcpBound) {
        AdoptSockets(rtp, rtcp, port);
        localRtpPort = port;
        localRtcpPort = port + 1;
        return true;
    }
    // errno from the RTCP bind when RTP bound, otherwise the saved RTP error.
    const int error = rtpBound ? errno : bindError;
    RtpLog(rtp_log::kWarning, __LINE__, [&](std::ostream& text) {
        text << "Binding failed on ports (" << port << "," << port + 1 << "). Error code=" << error
             << ". Retry with next port pair";
    });
    // Both are closed so the next attempt starts clean; negative descriptors are skipped.
    CloseIfOpen(rtp);
    CloseIfOpen(rtcp);
    return false;
}

bool RTPCallImpl::OpenStunPair(int port, const MediaLineParams& params)
{
    sockaddr_in server{};
    sockaddr_in rtpMapped{};
    sockaddr_in rtcpMapped{};
    int rtp = -1;
    int rtcp = -1;
    // Both sockets are mapped through the same resolved server, and RTCP is tried only once RTP
    // has a descriptor.
    if (ResolveStunServer(params.stunServer, &server)) {
        rtp = StunOpenMappedSocket(&rtpMapped, server, port);
        if (rtp >= 0)
            rtcp = StunOpenMappedSocket(&rtcpMapped, server, port + 1);
    }
    // The STUN sockets are made non-blocking here; the direct ones already are through
    // SOCK_NONBLOCK.
    if (rtp >= 0 && rtcp >= 0 && MakeNonBlocking(rtp) && MakeNonBlocking(rtcp)) {
        char text[INET_ADDRSTRLEN] = {};
        // The announced address is the one mapped for RTP; the RTCP mapping gives only its port.
        inet_ntop(AF_INET, &rtpMapped.sin_addr, text, sizeof text);
        {
            MTObjects::SharedCriticalSectionLocker locker(sharedLock);
            localAddress = text;
        }
        // The local ports are the mapped ones, while the pool pair passed to AdoptSockets is what
        // gets marked used.
        localRtpPort = ntohs(rtpMapped.sin_port);
        localRtcpPort = ntohs(rtcpMapped.sin_port);
        AdoptSockets(rtp, rtcp, port);
        return true;
    }
    RtpLog(rtp_log::kWarning, __LINE__, [&](std::ostream& text) {
        text << "STUN request is failed on ports (" << port << "," << port + 1 << ")";
    });
    CloseIfOpen(rtp);
    CloseIfOpen(rtcp);
    return false;
}

void RTPCallImpl::AdoptSockets(int rtp, int rtcp, int port)
{
    {
        // The exclusive socket lock publishes both descriptors at once to readers under the shared
        // lock.
        std::unique_lock<std::shared_mutex> guard(socketLock);
        rtpSocket = rtp;
        rtcpSocket = rtcp;
    }
    MarkPortPair(port, 1);
    // Recorded so that Close and the destructor release this pair.
    poolPort = port;
    RegisterMediaSockets(MTObjects::THolder<IRTPCall>(this));
}

void RTPCallImpl::CloseSockets()
{
    // The exclusive lock waits for readers holding the shared lock; -1 afterwards makes a second
    // call do nothing.
    std::unique_lock<std::shared_mutex> guard(socketLock);
    CloseIfOpen(rtpSocket);
    CloseIfOpen(rtcpSocket);
    rtpSocket = -1;
    rtcpSocket = -1;
}

bool RTPCallImpl::Open(std::string remoteHost)
{
    // Init runs on every Open, refreshing the address, but the offer is built only by the call
    // that first sets mediaReady.
    if (!Init(remoteHost))
        return false;
    if (mediaReady.exchange(true))
        return true;

    MediaLineParams params;
    GetMediaLineParams(&params);
    std::vector<SL::ParamListHolder> used;
    const int formatCount = codecFactory->GetFormatCount();
    auto formatAt = [this](int index) {
        SL::ParamListHolder format;
        codecFactory->GetFormat(&format, index);
        return format;
    };
    // With no codec list, every factory format is used in factory order. Otherwise the list's
    // order is kept, each name taking the first format whose c_name matches; names that match none
    // are skipped.
    if (params.codecs.empty()) {
        for (int i = 0; i < formatCount; ++i)
            used.push_back(formatAt(i));
    } else {
        for (const std::string& name : params.codecs) {
            for (int i = 0; i < formatCount; ++i) {
                SL::ParamListHolder format = formatAt(i);
                const char* formatName = format.GetString("c_name");
                if (formatName && CodecNames::Equal(formatName, name.c_str())) {
                    used.push_back(format);
                    break;
                }
            }
        }
    }

    std::vector<SL::ParamListHolder> offered;
    for (const SL::ParamListHolder& format : used) {
        MTObjects::THolder<IMSRTPCodec> codec;
        codecFactory->CreateCodec(&codec, format);
        // A format the factory cannot make a codec for cannot carry audio: it is not offered.
        if (codec.IsNullOrInvalid())
            continue;
        // Keyed by payload ID, the map lets the receive path find a codec by a packet's payload
        // type.
        codecMap.Set(codec->GetPayLoadID(), codec);
        offered.push_back(
            MakeFormatList(codec->GetPayLoadID(), codec->GetName(), codec->SampleRate(), codec->getFmtp().c_str()));
    }
    // Formats, packet time and fresh SRTP entries are published together under the shared lock.
    MTObjects::SharedCriticalSectionLocker locker(sharedLock);
    offeredFormats = std::move(offered);
    offeredPacketTime = params.ptime;
    offeredCryptos = MakeOfferedCryptos(params.srtpSuites);
    return true;
}

void RTPCallImpl::Close()
{
    // Sending and receiving are stopped, taking the call off the media timer, before the sockets
    // are unregistered and closed.
    StopSending();
    PauseReceiving();
    UnregisterMediaSockets(MTObjects::THolder<IRTPCall>(this));
    CloseSockets();
    MarkPortPair(poolPort, 0);
    poolPort = 0;
    // Clearing initialised lets a later Init open a new pair. mediaReady stays set, so a later
    // Open does not rebuild the offer.
    initialised = false;
    stunMapped = false;
}

// ---- sending and receiving switches ----

void RTPCallImpl::StopSending()
{
    // A second stop does nothing.
    if (!sending.load())
        return;
    sending.store(false);
    RemoveSendingCall(MTObjects::THolder<IRTPCall>(this));
    MTObjects::THolder<ISoundCapture> capture = captureHolder.Get();
    if (!capture.IsNullOrInvalid())
        capture->Stop();
    // Asks the timer thread for a new send clock when sending resumes.
    sendClockReset.store(true);
}

void RTPCallImpl::StartSending()
{
    if (sending.load())
        return;
    MTObjects::THolder<ISoundCapture> capture = captureHolder.Get();
    if (!capture.IsNullOrInvalid())
        capture->Start(0, 0);
    // The capture is started and the call queued on the timer before sending is set, which is the
    // last step.
    AddSendingCall(MTObjects::THolder<IRTPCall>(this));
    sendClockReset.store(true);
    markerPending.store(true);
    sending.store(true);
}

void RTPCallImpl::PauseReceiving()
{
    // The flag is raised before the player is stopped.
    receivePaused.store(true);
    MTObjects::THolder<ISoundPlayer> player = playerHolder.Get();
    if (!player.IsNullOrInvalid())
        player->Stop();
}

void RTPCallImpl::ResumeReceiving()
{
    receivePaused.store(false);
    // Makes the receive thread take the next packets as a new stream.
    streamRestart.store(true);
}

int RTPCallImpl::GetRTPSocket()
{
    // Taken shared, so readers block only AdoptSockets and CloseSockets, not each other.
    std::shared_lock<std::shared_mutex> guard(socketLock);
    return rtpSocket;
}

int RTPCallImpl::GetRTCPSocket()
{
    std::shared_lock<std::shared_mutex> guard(socketLock);
    return rtcpSocket;
}

double RTPCallImpl::GetCaptureGain()
{
    MTObjects::THolder<ISoundCapture> capture = captureHolder.Get();
    // With no capture, unity gain and zero offset are reported.
    return capture.IsNullOrInvalid() ? 1.0 : capture->GetGain();
}

double RTPCallImpl::GetCaptureOffset()
{
    MTObjects::THolder<ISoundCapture> capture = captureHolder.Get();
    return capture.IsNullOrInvalid() ? 0.0 : capture->GetOffset();
}

void RTPCallImpl::SetInboundTransformer(MTObjects::THolder<IPacketTransformer> transformer)
{
    inboundHolder.Set(transformer);
}

void RTPCallImpl::SetOutboundTransformer(MTObjects::THolder<IPacketTransformer> transformer)
{
    outboundHolder.Set(transformer);
}

std::int64_t RTPCallImpl::ElapsedMs()
{
    return EngineClockMs() - createdAtMs;
}

std::int64_t RTPCallImpl::ElapsedMsAt(std::int64_t engineMs)
{
    // Created at 1000 and asked at 1250, this gives 250.
    return engineMs - createdAtMs;
}

void RTPCallImpl::FillSendContext(SendContext* context)
{
    // Copies all six holders into the timer's context; RefreshSendContext updates the same fields
    // later.
    context->sendCodec = sendCodecHolder.Get();
    context->capture = captureHolder.Get();
    context->player = playerHolder.Get();
    context->listener = listenerHolder.Get();
    context->audioTap = tapHolder.Get();
    context->outbound = outboundHolder.Get();
}

void RTPCallImpl::RefreshSendContext(SendContext* context)
{
    // Each field is updated through its holder's GetIfChanged, so the timer thread keeps one
    // context per call between ticks.
    sendCodecHolder.GetIfChanged(context->sendCodec);
    captureHolder.GetIfChanged(context->capture);
    playerHolder.GetIfChanged(context->player);
    listenerHolder.GetIfChanged(context->listener);
    tapHolder.GetIfChanged(context->audioTap);
    outboundHolder.GetIfChanged(context->outbound);
}
