// The send tick of an RTP session: one packet per packet time from the sound capture, with queued
// DTMF sent as RFC 2833 events in between. Runs on the media timer thread only.

#include "engine/media/NetworkBytes.h"
#include "engine/media/RTPCallImpl.h"
#include "engine/media/RtpLog.h"
#include "engine/media/RtpSendBatch.h"
#include "engine/media/SerialNumber.h"
#include "engine/api/DtmfEvents.h"
#include "platform/RandomBytes.h"

#include <algorithm>
#include <numeric>
#include <arpa/inet.h>
#include <cstring>

namespace {

// A timer thread that was held up sends every slot it missed, in a row and with their own timestamps:
// the receiver's jitter buffer takes a burst, while a skipped slot is a gap in what it plays. Only a
// stall this long (a stopped process) gives up the missed slots, as a timestamp jump.
constexpr std::int64_t kMaxCatchUpMs = 1000;
constexpr unsigned char kEventEndBit = 0x80;
constexpr unsigned char kEventVolume = 0x0A;
constexpr int kEndPacketCopies = 3;

} // namespace

void RTPCallImpl::SendTick(std::int64_t nowMs, SendContext* context)
{
    if (!sending.load(std::memory_order_acquire))
        return;
    if (sendClockReset.exchange(false) || baseTime < 0) {
        // Every start is a new source (SSRC). After a stop (a hold, a new offer) the sequence number and
        // the timestamp go on from the last stream's, the timestamp moved on by the pause: phones that
        // look past the SSRC drop a resumed stream whose numbers start behind the old ones.
        if (baseTime < 0) {
            timestampBase = platform::RandomU32();
            sequence = static_cast<std::uint16_t>(platform::RandomU32());
        }
        ssrc = platform::RandomU32();
        baseTime = nowMs;
        // An event cut off by a stop starts over on the new clock.
        if (activeDtmf)
            activeDtmf->started = 0;
    }

    int ptime = packetTime.load();
    if (nowMs - baseTime < ptime)
        return;
    if (!context->sendCodec.IsNullOrInvalid()) {
        const int lowest = std::max(1, context->sendCodec->MinPacketTime());
        const int highest = std::max(lowest, context->sendCodec->MaxPacketTime());
        ptime = std::clamp(std::clamp(ptime, lowest, highest), 1, kMaxPacketTimeMs);
        packetTime.store(ptime);
    }
    // A raised packet time may leave no whole slot due yet.
    const std::int64_t due = (nowMs - baseTime) / ptime;
    if (context->capture.IsNullOrInvalid()) {
        // Without a capture there is nothing to send: the clock goes on, so that a capture that comes
        // late starts at the current slot instead of releasing a burst.
        SkipSlots(due - 1, ptime);
        return;
    }
    if (due * ptime > kMaxCatchUpMs) {
        RtpLog(rtp_log::kWarning, __LINE__, [&](std::ostream& text) {
            text << "Send timer was held up for " << due * ptime << " ms; the missed packets are skipped";
        });
        SkipSlots(due - 1, ptime);
    }

    // A slot goes out once its packet time has passed, on the tick that reaches its end: waiting for
    // the tick after (a strict comparison) put most packets a whole tick behind their slot.
    int level = 0;
    while (nowMs - baseTime >= ptime) {
        const std::uint32_t timestamp = timestampBase + static_cast<std::uint32_t>(baseTime * 8);
        // An event packet takes the slot's turn; the same slot's audio follows in the next turn.
        if (SendDtmfSlot(timestamp, ptime, *context))
            continue;
        SendAudioSlot(timestamp, ptime, *context, &level);
        baseTime += ptime;
    }

    if (levelMetering.load() && !context->listener.IsNullOrInvalid())
        context->listener->OnSendLevel(CallFace(), level);
}

int RTPCallImpl::SendTickSpacingMs()
{
    // The slots of a packet time that is a multiple of 20 ms all end on ticks 20 ms apart (10 ms for
    // 10 or 30 ms), provided the grid starts on one of them.
    return std::gcd(packetTime.load(), 20);
}

void RTPCallImpl::SkipSlots(std::int64_t slots, int slotMs)
{
    if (slots <= 0)
        return;
    baseTime += slots * slotMs;
    // The timestamp jumps while the sequence number runs on: the next packet starts a talkspurt after a
    // time without packets, which the marker bit tells the receiver (RFC 3551, 4.1).
    markerPending.store(true);
}

bool RTPCallImpl::SendDtmfSlot(std::uint32_t timestamp, int slotMs, SendContext& context)
{
    if (!activeDtmf) {
        if (dtmfQueue.Count() == 0)
            return false;
        activeDtmf = dtmfQueue.Pop();
    }
    DtmfRequest& request = *activeDtmf;
    const std::uint32_t packetSamples = static_cast<std::uint32_t>(slotMs) * 8;

    bool first = false;
    if (!request.started) {
        if (request.modes & dtmf::kModeInband)
            context.capture->StartTone(request.event);
        request.started = 1;
        request.startTimestamp = timestamp;
        request.lastTimestamp = timestamp;
        first = true;
    } else if (TimestampDiff(timestamp, request.lastTimestamp) < static_cast<std::int32_t>(packetSamples) &&
               TimestampDiff(timestamp, request.startTimestamp + request.duration) < 0) {
        return false;
    }

    const std::uint32_t elapsed = timestamp - request.startTimestamp;
    const bool end = elapsed >= request.duration;
    request.lastTimestamp = timestamp;

    const int payloadType = telephoneEventPayload.load();
    if (payloadType >= 0 && (request.modes & dtmf::kModeRfc2833)) {
        RtpPacketBuffer packet;
        WriteRtpHeader(packet, first, payloadType, sequence++, request.startTimestamp, ssrc);
        unsigned char* payload = packet.data + RtpPacketBuffer::kHeaderSize;
        payload[0] = request.event;
        payload[1] = static_cast<unsigned char>(kEventVolume | (end ? kEventEndBit : 0));
        net_bytes::Store16(payload + 2, static_cast<std::uint16_t>(elapsed + packetSamples));
        packet.length = RtpPacketBuffer::kHeaderSize + kEventPayloadSize;
        SendPacket(packet, context, end ? kEndPacketCopies : 1);
    }
    if (end) {
        activeDtmf.reset();
        context.capture->StopTone();
    }
    return true;
}

void RTPCallImpl::SendAudioSlot(std::uint32_t timestamp, int slotMs, SendContext& context, int* level)
{
    const int samples = slotMs * 8;
    // Cleared only where silence is what it passes on: the capture fills what it reports.
    std::int16_t pcm[kMaxPacketTimeMs * 8];
    if (context.sendCodec.IsNullOrInvalid()) {
        if (!context.audioTap.IsNullOrInvalid()) {
            std::memset(pcm, 0, sizeof pcm);
            context.audioTap->OnAudioFrame(pcm, samples);
        }
        return;
    }

    int bytes = context.capture->Read(pcm, slotMs, baseTime);
    bytes = std::clamp(bytes, 0, samples * 2) & ~1;
    if (levelMetering.load()) {
        int peak = 0;
        for (int i = 0; i < bytes / 2; ++i)
            peak = std::max<int>(peak, pcm[i]);
        *level = peak;
    }
    if (!context.player.IsNullOrInvalid())
        context.player->OnCaptured(0);
    // The tap hears the whole slot: silence past what the capture gave.
    std::memset(pcm + bytes / 2, 0, static_cast<std::size_t>(samples * 2 - bytes));
    if (!context.audioTap.IsNullOrInvalid())
        context.audioTap->OnAudioFrame(pcm, samples);
    if (bytes == 0)
        return;

    RtpPacketBuffer packet;
    int encoded = RtpPacketBuffer::kCapacity - RtpPacketBuffer::kHeaderSize;
    if (context.sendCodec->Encode(pcm, bytes, packet.data + RtpPacketBuffer::kHeaderSize, &encoded) != 0 ||
        encoded <= 0)
        return;
    const bool marker = markerPending.exchange(false);
    WriteRtpHeader(packet, marker, context.sendCodec->GetAliasID(), sequence++, timestamp, ssrc);
    packet.length = RtpPacketBuffer::kHeaderSize + encoded;
    SendPacket(packet, context, 1);
}

void RTPCallImpl::SendPacket(RtpPacketBuffer& packet, SendContext& context, int copies)
{
    // A set transformer that is not valid protects nothing, and then nothing is sent either.
    if (context.outbound) {
        int length = packet.length;
        // A packet that cannot be protected is not sent: it would carry the audio in the clear.
        if (!context.outbound->Transform(packet.data, &length) || length <= 0 ||
            length > RtpPacketBuffer::kCapacity + RtpPacketBuffer::kTrailerRoom)
            return;
        packet.length = length;
    }
    const std::uint64_t remote = remoteRtp.load();
    if (remote == 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(static_cast<std::uint32_t>(remote >> 16));
    to.sin_port = htons(static_cast<std::uint16_t>(remote));

    for (int i = 0; i < copies; ++i)
        context.batch->Queue({&socketLock, &rtpSocket}, packet, to);
}
