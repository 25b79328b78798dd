#pragma once

#include "common/MTCriticalSection.h"
#include "common/TLockedHolder.h"
#include "common/TLockedMap.h"
#include "common/TLockedQueue.h"
#include "engine/media/DtmfRequest.h"
#include "engine/media/IAudioTap.h"
#include "engine/media/IMSRTPCodec.h"
#include "engine/media/IMSRTPCodecFactory.h"
#include "engine/media/IPacketTransformer.h"
#include "engine/media/IRTPCall.h"
#include "engine/media/InbandDtmfDetector.h"
#include "engine/media/MediaLineParams.h"
#include "engine/media/RtpPacket.h"
#include "engine/media/RtpSourceFilter.h"
#include "engine/media/TelephoneEventFilter.h"
#include "engine/api/ICall.h"
#include "engine/api/ICallListener.h"
#include "engine/api/ISoundCapture.h"
#include "engine/api/ISoundPlayer.h"
#include "engine/sl/ParamListHolder.h"

#include <atomic>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

// One SRTP entry of our offer: its tag, its suite and the transformer holding our key.
struct OfferedCrypto {
    int tag = 0;
    int suite = 0;
    MTObjects::THolder<IPacketTransformer> transformer;
};

// The RTP session of a call: the call object derives from it, so its media state, the holders its
// sound objects live in and the faces of the call share one object and one reference count. It
// takes a port pair from the pool, binds the RTP and RTCP sockets (directly or through STUN),
// sends one packet per packet time from the sound capture with the queued DTMF as RFC 2833 events
// or tone requests, and receives: unprotection, events, decoding, detection, player and levels.
//
// Threads: Init, Open, Close, the start/stop and pause/resume slots and the setters run on the SIP
// dialog thread (or a test's thread); SendTick on the media timer thread; OnReadable on a receive
// thread. Holders shared between them are locked holders on the call's one shared lock; flags and
// values written on one thread and read on another are atomics. A socket is closed only under the
// socket lock that reads and sends take, so no thread ever uses a socket number after it was let go.
class RTPCallImpl : public IRTPCall {
public:
    // The longest packet time a send buffer holds; longer ones are cut to it.
    static constexpr int kMaxPacketTimeMs = 120;
    // An RFC 2833 event's payload: event, end bit and volume, duration.
    static constexpr int kEventPayloadSize = 4;

    bool Init(std::string remoteHost) override;
    bool Open(std::string remoteHost) override;
    bool UpdateLocalAddress(std::string remoteHost) override;
    void Close() override;
    void StopSending() override;
    void StartSending() override;
    void PauseReceiving() override;
    void ResumeReceiving() override;
    int GetRTPSocket() override;
    int GetRTCPSocket() override;
    void SendTick(std::int64_t nowMs, SendContext* context) override;
    int SendTickSpacingMs() override;
    void OnReadable(bool rtcp) override;
    double GetCaptureGain() override;
    double GetCaptureOffset() override;
    void SetInboundTransformer(MTObjects::THolder<IPacketTransformer> transformer) override;
    void SetOutboundTransformer(MTObjects::THolder<IPacketTransformer> transformer) override;
    std::int64_t ElapsedMs() override;
    std::int64_t ElapsedMsAt(std::int64_t engineMs) override;
    void FillSendContext(SendContext* context) override;
    void RefreshSendContext(SendContext* context) override;

    // The sound objects, listener and tap of the call. Swapping the capture while sending stops
    // and restarts sending around it; swapping the player pauses receiving around it.
    void SetSoundCapture(MTObjects::THolder<ISoundCapture> capture);
    MTObjects::THolder<ISoundCapture> GetSoundCapture();
    void SetSoundPlayer(MTObjects::THolder<ISoundPlayer> player);
    MTObjects::THolder<ISoundPlayer> GetSoundPlayer();
    void SetListener(MTObjects::THolder<ICallListener> listener);
    MTObjects::THolder<ICallListener> GetListener();
    void SetAudioTap(MTObjects::THolder<IAudioTap> tap);
    MTObjects::THolder<IAudioTap> GetAudioTap();
    void SetInbandDtmfDetection(int setting);
    int GetInbandDtmfDetection() const;

    // Queues a digit for the send tick when `modes` asks for a tone (1) or an event (4); the
    // duration is held to 100..5000 ms. False when neither mode is asked for.
    bool QueueDtmfRequest(int event, int ms, int modes);

    // What the SDP side reads and negotiates.
    int LocalRtpPort() const;
    int LocalRtcpPort() const;
    std::string LocalAddress() const;
    std::vector<SL::ParamListHolder> OfferedFormats() const;
    int OfferedPacketTime() const;
    std::vector<OfferedCrypto> OfferedCryptos() const;
    void SetOfferedCryptos(std::vector<OfferedCrypto> cryptos);
    bool IsMediaReady() const;
    void SetMediaReady();
    bool IsSending() const;
    bool IsReceivePaused() const;
    // While our secure offer waits for the answer's keys, received packets are dropped: played as plain
    // RTP they would be loud noise.
    void AwaitRemoteKeys(bool awaiting);

    // The RTP address is also the source that plain packets are expected from (RtpSourceFilter).
    void SetRemoteAddresses(const sockaddr_in& rtp, const sockaddr_in& rtcp);
    // The payload types of the negotiated formats: plain packets of any other type are dropped,
    // and until the first negotiation every plain packet is.
    void SetReceivePayloadTypes(const std::vector<int>& payloadTypes);
    void SetSendCodec(MTObjects::THolder<IMSRTPCodec> codec);
    MTObjects::THolder<IMSRTPCodec> GetSendCodec();
    // The receive path picks its codec from the map by payload type; clearing makes it look again.
    void ClearReceiveCodec();
    MTObjects::TLockedMap<int, IMSRTPCodec>& CodecMap();
    void SetPacketTime(int ms);
    int GetPacketTime() const;
    // payload type -1: telephone events are neither offered nor recognised.
    void SetTelephoneEventFormat(SL::ParamListHolder format);
    SL::ParamListHolder GetTelephoneEventFormat() const;
    MTObjects::THolder<IPacketTransformer> GetInboundTransformer();
    MTObjects::THolder<IPacketTransformer> GetOutboundTransformer();

    // The lock of every locked holder of the call; the call's own locked members use it too.
    const MTObjects::THolder<MTObjects::SharedCriticalSectionImpl>& SharedLock() const;

protected:
    // `params` are the line's at the call's creation: in-band detection, level metering, the
    // telephone-event format and the offered packet time come from them.
    explicit RTPCallImpl(const MediaLineParams& params);
    ~RTPCallImpl() override;

    // The line's current parameters, read each time the session needs them.
    virtual void GetMediaLineParams(MediaLineParams* params) = 0;

private:
    enum class SocketPath { Direct, Stun };

    bool OpenSockets(SocketPath path, const MediaLineParams& params, int firstPort, int lastPort);
    bool OpenDirectPair(int port, bool* fatal);
    bool OpenStunPair(int port, const MediaLineParams& params);
    void AdoptSockets(int rtp, int rtcp, int port);
    void CloseSockets();
    MTObjects::THolder<ICall> CallFace();

    // Send path (media timer thread).
    void SkipSlots(std::int64_t slots, int slotMs);
    bool SendDtmfSlot(std::uint32_t timestamp, int slotMs, SendContext& context);
    void SendAudioSlot(std::uint32_t timestamp, int slotMs, SendContext& context, int* level);
    void SendPacket(RtpPacketBuffer& packet, SendContext& context, int copies);

    // Receive path (receive threads).
    void DrainRtcp();
    int ReceiveDatagram(RtpPacketBuffer& packet, std::uint64_t* source);
    void HandleEvent(const unsigned char* payload, std::uint32_t timestamp,
                     const MTObjects::THolder<ICallListener>& listener);
    void ReportEvent(const TelephoneEventFilter::Report& report, const MTObjects::THolder<ICallListener>& listener);

    MTObjects::THolder<MTObjects::SharedCriticalSectionImpl> sharedLock;
    std::atomic<int> inbandDetection;
    std::atomic<bool> levelMetering;

    // Sockets and addresses.
    mutable std::shared_mutex socketLock;
    int rtpSocket = -1;
    int rtcpSocket = -1;
    int localRtpPort = 0;
    int localRtcpPort = 0;
    int poolPort = 0;
    std::string localAddress;
    // The engine's bind address (the SIP side's) when it is an IPv4 address: the direct path's sockets are
    // bound to it and announce it. Empty: any address, the one of the route to the peer announced.
    std::string boundAddress;
    std::atomic<std::uint64_t> remoteRtp{0};
    std::atomic<std::uint64_t> remoteRtcp{0};

    // Flags.
    bool initialised = false;
    bool stunMapped = false;
    std::atomic<bool> mediaReady{false};
    std::atomic<bool> sending{false};
    std::atomic<bool> receivePaused{false};
    std::atomic<bool> awaitingRemoteKeys{false};
    std::atomic<bool> markerPending{false};

    // Holders shared with the SDP side and the media threads.
    MTObjects::TLockedHolder<MTObjects::THolder<ICallListener>> listenerHolder;
    MTObjects::TLockedHolder<MTObjects::THolder<ISoundCapture>> captureHolder;
    MTObjects::TLockedHolder<MTObjects::THolder<ISoundPlayer>> playerHolder;
    MTObjects::TLockedHolder<MTObjects::THolder<IAudioTap>> tapHolder;
    MTObjects::TLockedHolder<MTObjects::THolder<IMSRTPCodec>> sendCodecHolder;
    MTObjects::TLockedHolder<MTObjects::THolder<IMSRTPCodec>> receiveCodecHolder;
    MTObjects::TLockedHolder<MTObjects::THolder<IPacketTransformer>> inboundHolder;
    MTObjects::TLockedHolder<MTObjects::THolder<IPacketTransformer>> outboundHolder;
    MTObjects::TLockedMap<int, IMSRTPCodec> codecMap;
    MTObjects::THolder<IMSRTPCodecFactory> codecFactory;
    SL::ParamListHolder telephoneEventFormat;
    std::atomic<int> telephoneEventPayload{-1};
    std::vector<SL::ParamListHolder> offeredFormats;
    int offeredPacketTime = 20;
    std::vector<OfferedCrypto> offeredCryptos;
    std::atomic<int> packetTime{20};
    MTObjects::TLockedQueue<DtmfRequest> dtmfQueue;

    // Send clock and state, owned by the media timer thread; the dialog thread asks for a new
    // clock through the flag.
    std::atomic<bool> sendClockReset{true};
    std::int64_t baseTime = -1;
    std::uint32_t timestampBase = 0;
    std::uint16_t sequence = 0;
    std::uint32_t ssrc = 0;
    std::optional<DtmfRequest> activeDtmf;

    // Receive state, owned by the RTP receive thread; ResumeReceiving asks for a new stream.
    std::atomic<bool> streamRestart{true};
    bool streamKnown = false;
    std::uint32_t streamSsrc = 0;
    std::uint32_t streamStart = 0;
    TelephoneEventFilter eventFilter;
    InbandDtmfDetector detector;
    RtpSourceFilter sourceFilter;

    std::int64_t createdAtMs = 0;
};
