// The call's SDP: the local offer and answer, the remote body taken in (codecs, remote address, SRTP keys,
// hold and resume), and the new offer that holds or resumes the call.

#include "engine/sip/CallImpl.h"

#include "engine/media/CodecFactory.h"
#include "engine/media/SRTPTransformer.h"
#include "engine/sip/SdpCodec.h"
#include "engine/sip/SdpNegotiation.h"

#include <arpa/inet.h>
#include <cstring>

using MTObjects::THolder;

namespace {

const char* const kSecure = "RTP/SAVP";

// Turns a codec parameter list into an SDP format. A missing name or fmtp becomes an empty string,
// and the payload id becomes its decimal text.
SdpFormat formatOf(const SL::ParamListHolder& list)
{
    SdpFormat format;
    const char* name = list.GetString("c_name");
    const char* fmtp = list.GetString("c_fmtp");
    format.id = std::to_string(list.GetInt32("c_payload_id"));
    format.name = name ? name : "";
    format.clockRate = list.GetInt32("c_srate");
    format.parameters = fmtp ? fmtp : "";
    return format;
}

// Port 0 marks an unusable destination: any host that is not dotted IPv4, such as a hostname or
// IPv6 address, gets port 0.
sockaddr_in addressOf(const std::string& host, int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        address.sin_port = 0; // not an IPv4 address: nowhere to send
    return address;
}

} // namespace

std::string CallImpl::BuildLocalSdp(bool newOffer)
{
    SdpSession body;
    // With newOffer false the body is the answer ProcessRemoteSdp last stored, so that must have
    // run first. With true the offer is rebuilt from the current media state.
    if (!newOffer) {
        body = localAnswer_;
    } else {
        sdp::OfferInput input;
        input.rtpPort = LocalRtpPort();
        input.rtcpPort = LocalRtcpPort();
        input.packetTime = OfferedPacketTime();
        for (const auto& format : OfferedFormats())
            input.formats.push_back(formatOf(format));
        const SL::ParamListHolder telephoneEvent = GetTelephoneEventFormat();
        if (telephoneEvent && telephoneEvent.Exists("c_payload_id") && telephoneEvent.GetInt32("c_payload_id") >= 0)
            input.telephoneEvent = formatOf(telephoneEvent);
        input.srtpMode = Params().srtpMode;
        for (const auto& offered : OfferedCryptos()) {
            // Only suites whose transformer has a key are offered: two suites, one of them with a
            // keyless transformer, give one crypto line.
            if (const unsigned char* key = SrtpTransformerKey(offered.transformer)) {
                SrtpCryptoAttribute crypto;
                crypto.tag = offered.tag;
                crypto.suite = offered.suite;
                std::memcpy(crypto.key, key, kSrtpMasterKeyLength);
                input.crypto.push_back(crypto);
            }
        }
        // When keys are offered and no inbound transformer exists yet, AwaitRemoteKeys is set;
        // ProcessRemoteSdp clears it after taking the remote keys.
        if (!input.crypto.empty() && !GetInboundTransformer())
            AwaitRemoteKeys(true);
        // The Holding state makes this a hold offer and pauses receiving; any other state resumes
        // receiving.
        input.holding = GetState() == CallStateHolding;
        if (input.holding)
            PauseReceiving();
        else
            ResumeReceiving();
        localOffer_.media = sdp::BuildOfferMedia(input);
        body = localOffer_;
    }
    // Before the media has an address the body still reads: it names none.
    const std::string address = LocalAddress();
    // sessionVersion_ is used and then incremented, so each body built, offer or answer, has a new
    // version: two calls give 5 and then 6.
    sdp::FinishBody(body, address.empty() ? "0.0.0.0" : address, sessionId_, sessionVersion_++);
    return sdp::Write(body);
}

bool CallImpl::ProcessRemoteSdp(const SdpSession& remote, bool isOffer)
{
    remoteSdp_ = remote;
    const LineParams& params = Params();
    sdp::RemoteInput input;
    input.isOffer = isOffer;
    input.params = params;
    THolder<IMSRTPCodecFactory> factory = GetCodecFactory();
    // With an invalid factory no codec can be made, and an empty holder is returned.
    input.createCodec = [&factory](const SdpFormat& format) {
        return factory.IsNullOrInvalid() ? THolder<IMSRTPCodec>() : sdp::CreateCodecFor(*factory, format);
    };
    input.openMedia = [this](const std::string& host, int* rtpPort, int* rtcpPort) {
        if (!Open(host))
            return false;
        *rtpPort = LocalRtpPort();
        *rtcpPort = LocalRtcpPort();
        return true;
    };
    // Codecs already in the map, keyed by payload type, go to negotiation for reuse; only payload
    // types not in it are added to the map below.
    std::map<int, THolder<IMSRTPCodec>> existing;
    for (int i = 0, n = CodecMap().Count(); i < n; ++i) {
        THolder<IMSRTPCodec> codec = CodecMap().GetAt(i);
        if (!codec.IsNullOrInvalid())
            existing[codec->GetPayLoadID()] = codec;
    }
    sdp::RemoteOutcome outcome = sdp::TakeRemote(remote, input, existing);

    SdpSession answer;
    answer.media = outcome.answerMedia;
    sdp::HoldEvent holdEvent = sdp::HoldEvent::None;
    if (outcome.accepted) {
        SdpMedia& medium = answer.media[outcome.acceptedIndex];
        // Sending stops before the remote address and codecs change, and resumes only if the state
        // is Connected afterwards.
        StopSending();
        SetRemoteAddresses(addressOf(outcome.remoteAddress, outcome.remoteRtpPort),
                           addressOf(outcome.remoteAddress, outcome.remoteRtcpPort));
        // What the answer lists is what may arrive: plain packets of any other type are dropped.
        std::vector<int> received;
        for (const SdpFormat& format : medium.formats)
            received.push_back(format.PayloadType());
        SetReceivePayloadTypes(received);
        for (const auto& [payloadType, codec] : outcome.codecs) {
            if (!existing.count(payloadType))
                CodecMap().Set(payloadType, codec);
        }
        SetSendCodec(outcome.sendCodec);
        ClearReceiveCodec();
        SetPacketTime(outcome.packetTime);
        if (outcome.telephoneEvent) {
            const SdpFormat& event = *outcome.telephoneEvent;
            // A telephone-event without a clock rate is given 8000.
            SetTelephoneEventFormat(sdp::MakeFormatList(event.PayloadType(), event.name,
                                                        event.clockRate > 0 ? event.clockRate : 8000, event.parameters));
        }
        // StartSending reads this flag and sends nothing while the remote side says inactive.
        mediaInactive_.store(outcome.direction == sdp::kInactive);
        // The new state comes from the current state and the remote direction. Any answer
        // direction is added to the accepted medium.
        const sdp::HoldStep step = sdp::HoldTransition(GetState(), outcome.direction);
        SetState(step.state);
        if (step.answerDirection)
            medium.AddAttribute(step.answerDirection);
        TakeRemoteKeys(outcome.protocol, outcome.remoteCrypto, isOffer, medium);
        // Only once the keys are in place: cleared earlier, the receive path could play what
        // arrives in between as plain RTP.
        AwaitRemoteKeys(false);
        if (GetState() == CallStateConnected)
            StartSending();
        // The listener hears of the change once the media follows it.
        holdEvent = step.event;
    }
    // Stored even when nothing was accepted, so BuildLocalSdp(false) answers with the media as
    // negotiation left them.
    localAnswer_ = answer;
    SetMediaReady();
    switch (holdEvent) {
    case sdp::HoldEvent::LocalHold:
        Notify(&ICallListener::OnLocalHold);
        break;
    case sdp::HoldEvent::Established:
        Notify(&ICallListener::OnEstablished);
        break;
    case sdp::HoldEvent::Held:
        Notify(&ICallListener::OnHeld);
        break;
    case sdp::HoldEvent::ResumeFailed: {
        THolder<ICallListener> listener = RTPCallImpl::GetListener();
        if (!listener.IsNullOrInvalid())
            listener->OnFailed(THolder<ICall>(this), 2, 0, nullptr);
        break;
    }
    case sdp::HoldEvent::None:
        break;
    }
    return outcome.accepted;
}

void CallImpl::TakeRemoteKeys(const std::string& protocol, const std::optional<SrtpCryptoAttribute>& remote,
                              bool isOffer, SdpMedia& answer)
{
    // Without RTP/SAVP or a remote crypto line, both transformers are cleared.
    if (protocol != kSecure || !remote) {
        SetInboundTransformer(THolder<IPacketTransformer>());
        SetOutboundTransformer(THolder<IPacketTransformer>());
        return;
    }
    const THolder<IPacketTransformer> current = GetInboundTransformer();
    const unsigned char* inboundKey = SrtpTransformerKey(current);
    // A new inbound transformer is made only when the remote key differs from the current one, so
    // a re-INVITE repeating the same key keeps the receive state.
    const bool newKey = !inboundKey || std::memcmp(inboundKey, remote->key, kSrtpMasterKeyLength) != 0;
    if (newKey) {
        THolder<ISRTPTransformer> inbound = SRTPInboundTransformer::Create(remote->suite, remote->key,
                                                                           kSrtpMasterKeyLength);
        SetInboundTransformer(THolder<IPacketTransformer>(inbound.Get()));
    }
    std::vector<OfferedCrypto> offered = OfferedCryptos();
    // Answering an offer: for a new key, a new outbound transformer of the remote suite replaces
    // the transformer of each offered entry with that suite. Our key goes back in a crypto line
    // under the remote tag.
    if (isOffer) {
        if (newKey) {
            THolder<ISRTPTransformer> outbound = SRTPOutboundTransformer::Create(remote->suite);
            SetOutboundTransformer(THolder<IPacketTransformer>(outbound.Get()));
            for (auto& entry : offered) {
                if (entry.suite == remote->suite)
                    entry.transformer = THolder<IPacketTransformer>(outbound.Get());
            }
            SetOfferedCryptos(offered);
        }
        const THolder<IPacketTransformer> announced = GetOutboundTransformer();
        if (const unsigned char* ourKey = SrtpTransformerKey(announced))
            answer.AddAttribute("crypto", FormatCryptoAttribute(remote->tag, remote->suite, ourKey));
        return;
    }
    // Taking an answer: the outbound transformer becomes the one offered for the suite the remote
    // side chose. If no entry matches, it is left unchanged.
    for (const auto& entry : offered) {
        if (entry.suite == remote->suite) {
            SetOutboundTransformer(entry.transformer);
            break;
        }
    }
}

void CallImpl::SendReoffer()
{
    // The local address is refreshed from the profile's host even without a session; the re-offer
    // itself needs a live, unterminated session.
    UpdateLocalAddress(profile_->DefaultFrom().uri.host);
    if (!session_.handle || session_.terminated)
        return;
    const std::string body = BuildLocalSdp(true);
    const std::string contact = ContactHeader();
    // Marks that our re-INVITE is outstanding.
    session_.reofferOut = true;
    nua_invite(session_.handle, SIPTAG_CONTACT_STR(contact.c_str()), SIPTAG_CONTENT_TYPE_STR("application/sdp"),
        SIPTAG_PAYLOAD_STR(body.c_str()), TAG_END());
}
