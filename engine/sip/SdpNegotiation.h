#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/media/IMSRTPCodec.h"
#include "engine/media/IMSRTPCodecFactory.h"
#include "engine/api/LineParams.h"
#include "engine/media/SrtpCryptoAttribute.h"
#include "engine/sip/SdpSession.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The offer and answer rules of a call, apart from the call: what the local offer holds, which remote
// medium is taken and with which codecs, and how the remote direction moves the hold state.
namespace sdp {

// A media format as the codec model describes it: "c_name", "c_payload_id", "c_srate", "c_fmtp".
SL::ParamListHolder MakeFormatList(int payloadType, const std::string& name, int clockRate, const std::string& fmtp);
// A codec of the factory for an SDP format, or an empty holder.
MTObjects::THolder<IMSRTPCodec> CreateCodecFor(IMSRTPCodecFactory& factory, const SdpFormat& format);

// Remote direction of a medium.
enum Direction { kInactive = 0, kSendRecv = 1, kSendOnly = 2, kRecvOnly = 3 };

// srtpMode bits: 1 offer SRTP, 2 offer plain RTP beside it, 4 accept SRTP, 8 accept plain RTP beside it.
inline constexpr std::uint32_t kSrtpOffer = 1, kSrtpOfferPlainToo = 2, kSrtpAccept = 4, kSrtpAcceptPlainToo = 8;

struct OfferInput {
    int rtpPort = 0;
    int rtcpPort = 0;
    int packetTime = 20;
    std::vector<SdpFormat> formats;          // the offered codecs, in order
    std::optional<SdpFormat> telephoneEvent; // offered when set
    std::uint32_t srtpMode = 10;
    std::vector<SrtpCryptoAttribute> crypto; // one attribute each on the RTP/SAVP medium
    bool holding = false;                    // sendonly instead of sendrecv
};

// The media of a local offer (the session lines are the caller's).
std::vector<SdpMedia> BuildOfferMedia(const OfferInput& input);

// Session lines of any body the engine sends.
void FinishBody(SdpSession& body, const std::string& localAddress, std::uint32_t sessionId, std::uint32_t version);

struct RemoteInput {
    bool isOffer = true;
    LineParams params;
    // A codec for a remote format, or an empty holder when none handles it.
    std::function<MTObjects::THolder<IMSRTPCodec>(const SdpFormat&)> createCodec;
    // Opens the call's media towards the host and gives the local ports; false when it cannot.
    std::function<bool(const std::string& host, int* rtpPort, int* rtcpPort)> openMedia;
};

struct RemoteOutcome {
    bool accepted = false;
    std::vector<SdpMedia> answerMedia; // one per remote medium; refused ones with port 0
    size_t acceptedIndex = 0;          // the accepted medium within both lists
    std::string protocol;
    std::string remoteAddress;
    int remoteRtpPort = 0;
    int remoteRtcpPort = 0;
    // Codecs by payload type; the send codec carries the payload type of the first shared format.
    std::map<int, MTObjects::THolder<IMSRTPCodec>> codecs;
    MTObjects::THolder<IMSRTPCodec> sendCodec;
    int sendPayloadType = -1;
    std::optional<SdpFormat> telephoneEvent;
    int packetTime = 20;
    Direction direction = kSendRecv;
    std::optional<SrtpCryptoAttribute> remoteCrypto;
};

// Walks the remote media and takes the first usable audio medium. A medium is usable only when it shares
// at least one codec with us: one that shares none is refused like any other, so that an offer without
// usable audio is refused as a whole. `codecs` are the codecs the call already has (a format that is the
// same codec keeps the call's payload type).
RemoteOutcome TakeRemote(const SdpSession& remote, const RemoteInput& input,
                         const std::map<int, MTObjects::THolder<IMSRTPCodec>>& codecs);

// The packet time for a codec from the remote "ptime" (0 or absent: 20).
int PacketTimeFor(int remotePtime, int minPacketTime, int maxPacketTime);

Direction RemoteDirection(const SdpSession& remote, const SdpMedia& medium);

// What the remote direction does to the hold state of a call.
enum class HoldEvent { None, LocalHold, Established, Held, ResumeFailed };
struct HoldStep {
    int state;
    HoldEvent event = HoldEvent::None;
    const char* answerDirection = nullptr; // attribute the answer medium gets, when any
};
HoldStep HoldTransition(int state, Direction direction);

} // namespace sdp
