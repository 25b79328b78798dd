// What the call's other faces read and set on its RTP session: the sound objects, listener and tap
// (the call's interface), and the negotiated media (the SDP side).

#include "engine/media/RTPCallImpl.h"

#include "engine/api/DtmfEvents.h"

#include <algorithm>

// The capture is swapped with sending stopped. Sending starts again only if it was running before,
// so a stopped session stays stopped.
void RTPCallImpl::SetSoundCapture(MTObjects::THolder<ISoundCapture> capture)
{
    const bool wasSending = sending.load();
    StopSending();
    captureHolder.Set(capture);
    if (wasSending)
        StartSending();
}

MTObjects::THolder<ISoundCapture> RTPCallImpl::GetSoundCapture()
{
    return captureHolder.Get();
}

// Receiving is paused while the player is swapped. It resumes only if it was not paused before, so
// a paused session stays paused.
void RTPCallImpl::SetSoundPlayer(MTObjects::THolder<ISoundPlayer> player)
{
    const bool wasPaused = receivePaused.load();
    PauseReceiving();
    playerHolder.Set(player);
    if (!wasPaused)
        ResumeReceiving();
}

MTObjects::THolder<ISoundPlayer> RTPCallImpl::GetSoundPlayer()
{
    return playerHolder.Get();
}

void RTPCallImpl::SetListener(MTObjects::THolder<ICallListener> listener)
{
    listenerHolder.Set(listener);
}

MTObjects::THolder<ICallListener> RTPCallImpl::GetListener()
{
    return listenerHolder.Get();
}

void RTPCallImpl::SetAudioTap(MTObjects::THolder<IAudioTap> tap)
{
    tapHolder.Set(tap);
}

MTObjects::THolder<IAudioTap> RTPCallImpl::GetAudioTap()
{
    return tapHolder.Get();
}

// Any nonzero value runs in-band detection in the receive step, and the value 2 is turned to 0
// there by the first RFC 2833 event.
void RTPCallImpl::SetInbandDtmfDetection(int setting)
{
    inbandDetection.store(setting);
}

int RTPCallImpl::GetInbandDtmfDetection() const
{
    return inbandDetection.load();
}

// Returns false if neither the in-band nor the RFC 2833 bit is set. The duration is clamped to
// 100-5000 ms and stored at 8 samples per ms: 50 ms becomes 800 samples and 5000 ms becomes 40000,
// which fits in 16 bits.
bool RTPCallImpl::QueueDtmfRequest(int event, int ms, int modes)
{
    if (!(modes & (dtmf::kModeInband | dtmf::kModeRfc2833)))
        return false;
    DtmfRequest request;
    request.event = static_cast<std::uint8_t>(event);
    request.duration = static_cast<std::uint16_t>(std::clamp(ms, 100, 5000) * 8);
    request.modes = static_cast<std::uint32_t>(modes);
    dtmfQueue.Push(request);
    return true;
}

int RTPCallImpl::LocalRtpPort() const
{
    return localRtpPort;
}

int RTPCallImpl::LocalRtcpPort() const
{
    return localRtcpPort;
}

// Read under the shared lock, which the offered-media setters also take.
std::string RTPCallImpl::LocalAddress() const
{
    MTObjects::SharedCriticalSectionLocker locker(sharedLock);
    return localAddress;
}

std::vector<SL::ParamListHolder> RTPCallImpl::OfferedFormats() const
{
    MTObjects::SharedCriticalSectionLocker locker(sharedLock);
    return offeredFormats;
}

int RTPCallImpl::OfferedPacketTime() const
{
    MTObjects::SharedCriticalSectionLocker locker(sharedLock);
    return offeredPacketTime;
}

std::vector<OfferedCrypto> RTPCallImpl::OfferedCryptos() const
{
    MTObjects::SharedCriticalSectionLocker locker(sharedLock);
    return offeredCryptos;
}

void RTPCallImpl::SetOfferedCryptos(std::vector<OfferedCrypto> cryptos)
{
    MTObjects::SharedCriticalSectionLocker locker(sharedLock);
    offeredCryptos = std::move(cryptos);
}

bool RTPCallImpl::IsMediaReady() const
{
    return mediaReady.load();
}

void RTPCallImpl::SetMediaReady()
{
    mediaReady.store(true);
}

bool RTPCallImpl::IsSending() const
{
    return sending.load();
}

bool RTPCallImpl::IsReceivePaused() const
{
    return receivePaused.load();
}

// Packed with the address in the bits above the low 16 and the port in the low 16, as SendPacket
// unpacks it; a packed 0 makes SendPacket send nothing. Plain packets from any other RTP source
// are rejected.
void RTPCallImpl::SetRemoteAddresses(const sockaddr_in& rtp, const sockaddr_in& rtcp)
{
    remoteRtp.store(PackedSource(rtp));
    remoteRtcp.store(PackedSource(rtcp));
    sourceFilter.SetExpectedSource(PackedSource(rtp));
}

// Plain (unprotected) packets with a payload type outside this list are dropped in the receive
// step.
void RTPCallImpl::SetReceivePayloadTypes(const std::vector<int>& payloadTypes)
{
    sourceFilter.SetPayloadTypes(payloadTypes);
}

void RTPCallImpl::SetSendCodec(MTObjects::THolder<IMSRTPCodec> codec)
{
    sendCodecHolder.Set(codec);
}

MTObjects::THolder<IMSRTPCodec> RTPCallImpl::GetSendCodec()
{
    return sendCodecHolder.Get();
}

// The next audio packet looks its codec up again in the codec map by payload type.
void RTPCallImpl::ClearReceiveCodec()
{
    receiveCodecHolder.Set(MTObjects::THolder<IMSRTPCodec>());
}

MTObjects::TLockedMap<int, IMSRTPCodec>& RTPCallImpl::CodecMap()
{
    return codecMap;
}

// The send tick narrows this further to the send codec's own packet-time range.
void RTPCallImpl::SetPacketTime(int ms)
{
    packetTime.store(std::clamp(ms, 1, kMaxPacketTimeMs));
}

int RTPCallImpl::GetPacketTime() const
{
    return packetTime.load();
}

void RTPCallImpl::SetTelephoneEventFormat(SL::ParamListHolder format)
{
    MTObjects::SharedCriticalSectionLocker locker(sharedLock);
    telephoneEventFormat = format;
    // -1 when there is no format or no payload ID. That value matches no 7-bit payload type on
    // receive, and on send it stops RFC 2833 packets. Both are set under the lock, so readers of
    // the format see the two together.
    telephoneEventPayload.store(!format || !format.Exists("c_payload_id") ? -1 : format.GetInt32("c_payload_id"));
}

SL::ParamListHolder RTPCallImpl::GetTelephoneEventFormat() const
{
    MTObjects::SharedCriticalSectionLocker locker(sharedLock);
    return telephoneEventFormat;
}

MTObjects::THolder<IPacketTransformer> RTPCallImpl::GetInboundTransformer()
{
    return inboundHolder.Get();
}

MTObjects::THolder<IPacketTransformer> RTPCallImpl::GetOutboundTransformer()
{
    return outboundHolder.Get();
}

const MTObjects::THolder<MTObjects::SharedCriticalSectionImpl>& RTPCallImpl::SharedLock() const
{
    return sharedLock;
}

// While this is set and no inbound transformer exists, the receive step drops every datagram.
void RTPCallImpl::AwaitRemoteKeys(bool awaiting)
{
    awaitingRemoteKeys.store(awaiting);
}
