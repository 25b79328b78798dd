// The receive step of an RTP session: unprotection, the source and payload-type check of plain
// packets, RFC 2833 events, codec choice by payload type, decoding, in-band detection, the audio
// tap, the player and the receive level. Runs on the RTP receive thread (RTP) or the RTCP receive
// thread (RTCP) only.

#include "engine/media/RTPCallImpl.h"
#include "engine/media/SerialNumber.h"
#include "engine/api/DtmfEvents.h"

#include <algorithm>
#include <mutex>
#include <sys/socket.h>

namespace {

// Datagrams handled per wake-up, so that one busy socket cannot starve the others.
constexpr int kDatagramsPerPass = 5;
// The player's timeline starts this far after the stream's first packet.
constexpr std::int64_t kPlayerLeadSamples = 800;
constexpr int kInbandDigitMs = 200;

} // namespace

int RTPCallImpl::ReceiveDatagram(RtpPacketBuffer& packet, std::uint64_t* source)
{
    std::shared_lock<std::shared_mutex> guard(socketLock);
    if (rtpSocket < 0)
        return -1;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = recvfrom(rtpSocket, packet.data, RtpPacketBuffer::kCapacity, MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    *source = fromLength == sizeof from ? PackedSource(from) : 0;
    return got < 0 ? -1 : static_cast<int>(std::min<ssize_t>(got, RtpPacketBuffer::kCapacity + 1));
}

void RTPCallImpl::DrainRtcp()
{
    unsigned char buffer[RtpPacketBuffer::kCapacity];
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        std::shared_lock<std::shared_mutex> guard(socketLock);
        if (rtcpSocket < 0)
            return;
        // The engine sends no RTCP and reads none: the datagrams are only taken off the socket.
        if (recv(rtcpSocket, buffer, sizeof buffer, MSG_DONTWAIT) <= 0)
            return;
    }
}

void RTPCallImpl::ReportEvent(const TelephoneEventFilter::Report& report,
                              const MTObjects::THolder<ICallListener>& listener)
{
    if (!listener.IsNullOrInvalid())
        listener->OnDTMF(CallFace(), dtmf::kModeRfc2833, report.event, report.durationMs);
}

void RTPCallImpl::HandleEvent(const unsigned char* payload, std::uint32_t timestamp,
                              const MTObjects::THolder<ICallListener>& listener)
{
    // "On until the first digit arrives another way": an event is such a digit.
    int expected = 2;
    inbandDetection.compare_exchange_strong(expected, 0);
    if (const auto report = eventFilter.OnEventPacket(payload, timestamp))
        ReportEvent(*report, listener);
}

void RTPCallImpl::OnReadable(bool rtcp)
{
    if (rtcp) {
        DrainRtcp();
        return;
    }

    const MTObjects::THolder<ISoundPlayer> player = playerHolder.Get();
    const MTObjects::THolder<ICallListener> listener = listenerHolder.Get();
    const MTObjects::THolder<IAudioTap> tap = tapHolder.Get();
    // The flag before the transformer: keys are set before the flag is cleared, so a cleared flag
    // means the transformer read next is the one for the remote's keys.
    const bool awaitingKeys = awaitingRemoteKeys.load();
    const MTObjects::THolder<IPacketTransformer> inbound = inboundHolder.Get();
    MTObjects::THolder<IMSRTPCodec> codec = receiveCodecHolder.Get();
    const bool metering = levelMetering.load();
    const bool keysPending = !inbound && awaitingKeys;
    int passPeak = 0;

    RtpPacketBuffer packet;
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        std::uint64_t source = 0;
        const int got = ReceiveDatagram(packet, &source);
        if (got < 0)
            break;
        // A datagram larger than the buffer arrived cut short: it is not a packet we can read.
        if (got > RtpPacketBuffer::kCapacity)
            continue;
        packet.length = got;
        if (keysPending)
            continue;
        // A set transformer that is not valid lets nothing through, plain packets included.
        if (inbound) {
            int length = packet.length;
            if (!inbound->Transform(packet.data, &length) || length < 0 || length > RtpPacketBuffer::kCapacity)
                continue;
            packet.length = length;
        }
        if (receivePaused.load())
            continue;
        // Nothing of a packet that fails the header checks is used.
        const unsigned char* payload = RtpPayload(packet);
        if (!payload)
            continue;
        const int payloadType = RtpPayloadType(packet);
        const int payloadLength = RtpPayloadLength(packet);
        const std::uint32_t timestamp = RtpTimestamp(packet);
        const std::uint32_t packetSsrc = RtpSsrc(packet);
        // Unprotected packets passed authentication: they come from the keyed peer wherever they
        // come from. Plain ones must come from the call's source with a negotiated type.
        if (!inbound && !sourceFilter.Accept(source, payloadType, RtpSequence(packet), packetSsrc))
            continue;

        if (payloadLength == kEventPayloadSize && payloadType == telephoneEventPayload.load()) {
            HandleEvent(payload, timestamp, listener);
            continue;
        }

        if (codec.IsNullOrInvalid() || codec->GetPayLoadID() != payloadType) {
            codec = codecMap.Find(payloadType);
            receiveCodecHolder.Set(codec);
        }
        if (const auto report = eventFilter.OnAudioPacket(timestamp))
            ReportEvent(*report, listener);
        if (codec.IsNullOrInvalid())
            continue;

        if (streamRestart.exchange(false))
            streamKnown = false;
        if ((!streamKnown || packetSsrc != streamSsrc) && !player.IsNullOrInvalid()) {
            streamKnown = true;
            streamSsrc = packetSsrc;
            streamStart = timestamp;
            player->Stop();
            player->Start(0, 0);
        }

        if (codec->GetDecodedLength(payload, payloadLength) == 0)
            continue;
        // Not cleared: the decoder writes what it reports, and nothing past that is read.
        std::int16_t pcm[RtpPacketBuffer::kCapacity / 2];
        int decodedBytes = static_cast<int>(sizeof pcm);
        if (codec->Decode(payload, payloadLength, pcm, &decodedBytes) != 0 || decodedBytes <= 0)
            continue;
        const int samples = std::min<int>(decodedBytes, sizeof pcm) / 2;
        if (metering)
            for (int s = 0; s < samples; ++s)
                passPeak = std::max<int>(passPeak, pcm[s]);
        if (inbandDetection.load() != 0) {
            const int digit = DetectDtmf(samples, pcm, &detector, timestamp);
            if (digit >= 0 && !listener.IsNullOrInvalid())
                listener->OnDTMF(CallFace(), dtmf::kModeInband, digit, kInbandDigitMs);
        }
        if (!tap.IsNullOrInvalid())
            tap->OnAudioFrame(pcm, samples);
        if (!player.IsNullOrInvalid()) {
            const std::int64_t sinceStart = streamKnown ? TimestampDiff(timestamp, streamStart) : 0;
            player->Write(pcm, samples * 2 / 16, (sinceStart + kPlayerLeadSamples) / 8);
        }
    }

    if (metering && !listener.IsNullOrInvalid())
        listener->OnReceiveLevel(CallFace(), passPeak);
}
