/*
 * Makes the offer and answer decisions of a call as free functions over SdpSession values.
 * BuildOfferMedia and FinishBody build the local offer. TakeRemote walks a remote body and refuses
 * every medium except the first usable audio one. It chooses codecs for that medium through
 * chooseCodecs and the caller's createCodec, opens media through openMedia, and returns the answer
 * media with the negotiated addresses, ports, codecs, packet time, direction and key.
 * RemoteDirection and HoldTransition then turn the remote direction into a hold-state step.
 */
#include "engine/sip/SdpNegotiation.h"

#include "common/AsciiText.h"

#include <algorithm>
#include <charconv>

namespace sdp {

namespace {

const char* const kPlain = "RTP/AVP";
const char* const kSecure = "RTP/SAVP";

// The leading integer of an attribute value; `fallback` when there is none or it is out of range.
int leadingInteger(const std::string& text, int low, int high, int fallback)
{
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text after the digits is allowed, so "20 ms" gives 20.
    if (ec != std::errc() || end == text.data() || value < low || value > high)
        return fallback;
    return value;
}

// No rtcp attribute is needed only when RTCP sits on the next port above an even RTP port.
// 5000/5001 needs none; 5001/5002 and 5000/5004 each need one.
bool needsRtcpAttribute(int rtpPort, int rtcpPort) { return rtcpPort != rtpPort + 1 || rtpPort % 2 != 0; }

// A refused medium keeps the remote name and protocol with port 0 and lists the remote's first
// format id. A remote medium with no formats gets an answer with none.
SdpMedia refusedAnswer(const SdpMedia& remote)
{
    SdpMedia answer;
    answer.name = remote.name;
    answer.protocol = remote.protocol;
    answer.port = 0;
    if (!remote.formats.empty() && remote.formats.front().id == "t38")
        answer.formats.push_back(SdpFormat {"t38", {}, 0, {}});
    else if (!remote.formats.empty())
        answer.formats.push_back(SdpFormat {remote.formats.front().id, {}, 0, {}});
    return answer;
}

Direction directionOf(const std::vector<SdpAttribute>& attributes, bool* found)
{
    // Names are tried in this fixed order, not in list order. When a list carries two of them, the
    // earlier one here wins; with none, found is false and sendrecv is returned.
    static const std::pair<const char*, Direction> kOrder[] = {
        {"sendrecv", kSendRecv}, {"sendonly", kSendOnly}, {"recvonly", kRecvOnly}, {"inactive", kInactive}};
    for (const auto& [name, direction] : kOrder) {
        for (const auto& attribute : attributes) {
            if (attribute.name == name) {
                *found = true;
                return direction;
            }
        }
    }
    *found = false;
    return kSendRecv;
}

// What chooseCodecs yields: the formats for the answer, the call's codec map extended with new
// codecs, and the codec and payload type to send with.
struct CodecChoice {
    std::vector<SdpFormat> answerFormats;
    std::map<int, MTObjects::THolder<IMSRTPCodec>> codecs;
    MTObjects::THolder<IMSRTPCodec> sendCodec;
    int sendPayloadType = -1;
    std::optional<SdpFormat> telephoneEvent;
};

CodecChoice chooseCodecs(const SdpMedia& medium, const RemoteInput& input,
                         const std::map<int, MTObjects::THolder<IMSRTPCodec>>& existing)
{
    CodecChoice choice;
    choice.codecs = existing;
    // Remote formats are taken in their order, and ids without a numeric payload type are skipped.
    for (const auto& format : medium.formats) {
        const int payloadType = format.PayloadType();
        if (payloadType < 0)
            continue;
        if (format.name == "telephone-event") {
            // telephone-event is answered only when bit value 4 of dtmfModes is set, and it never
            // gets a codec.
            if (input.params.dtmfModes & 4) {
                choice.telephoneEvent = format;
                choice.answerFormats.push_back(format);
            }
            continue;
        }
        // Without createCodec no audio format is taken, so sendCodec stays empty and TakeRemote
        // refuses the medium.
        if (!input.createCodec)
            continue;
        MTObjects::THolder<IMSRTPCodec> codec = input.createCodec(format);
        if (codec.IsNullOrInvalid())
            continue;
        // The codec is created before the allow-list test. An empty params.codecs allows every
        // name; otherwise names are compared ignoring ASCII case.
        if (!input.params.codecs.empty()
            && std::none_of(input.params.codecs.begin(), input.params.codecs.end(),
                            [&](const std::string& allowed) { return common::equalsNoCaseAscii(allowed, format.name); }))
            continue;
        SdpFormat listed = format;
        // A format that IsTheSame as a codec the call already holds is answered under that codec's
        // payload id. Only a new codec is added to the map, under the remote type.
        auto same = std::find_if(choice.codecs.begin(), choice.codecs.end(),
                                 [&](auto& entry) { return !entry.second.IsNullOrInvalid() && entry.second->IsTheSame(codec); });
        if (same != choice.codecs.end())
            listed.id = std::to_string(same->second->GetPayLoadID());
        else
            choice.codecs[payloadType] = codec;
        listed.clockRate = 8000;
        choice.answerFormats.push_back(listed);
        // The first format that passes decides the send codec. A separate createCodec call gives
        // the sender, whose alias is the answered type: remote 97 matched to an existing codec
        // with id 101 sends as 101.
        if (choice.sendCodec.IsNullOrInvalid()) {
            MTObjects::THolder<IMSRTPCodec> sender = input.createCodec(format);
            if (!sender.IsNullOrInvalid()) {
                choice.sendPayloadType = listed.PayloadType();
                sender->SetAliasID(choice.sendPayloadType);
                choice.sendCodec = sender;
            }
        }
    }
    return choice;
}

} // namespace

SL::ParamListHolder MakeFormatList(int payloadType, const std::string& name, int clockRate, const std::string& fmtp)
{
    SL::ParamListHolder list;
    list.NewList();
    list.SetString("c_name", name.c_str());
    list.SetInt32("c_payload_id", payloadType);
    list.SetInt32("c_srate", clockRate);
    list.SetString("c_fmtp", fmtp.c_str());
    return list;
}

MTObjects::THolder<IMSRTPCodec> CreateCodecFor(IMSRTPCodecFactory& factory, const SdpFormat& format)
{
    MTObjects::THolder<IMSRTPCodec> codec;
    // A format without a name or numeric payload type gets no codec, and a clock rate of 0 or less
    // is passed as 8000. The holder is returned as the factory left it.
    if (format.name.empty() || format.PayloadType() < 0)
        return codec;
    factory.CreateCodec(&codec, MakeFormatList(format.PayloadType(), format.name,
                                               format.clockRate > 0 ? format.clockRate : 8000, format.parameters));
    return codec;
}

std::vector<SdpMedia> BuildOfferMedia(const OfferInput& input)
{
    SdpMedia audio;
    audio.name = "audio";
    audio.port = input.rtpPort;
    audio.protocol = kPlain;
    // ptime is the first attribute, before rtcp, crypto and the direction.
    audio.AddAttribute("ptime", std::to_string(input.packetTime));
    audio.formats = input.formats;
    // telephone-event is appended after the offered formats, and only when its id is a numeric
    // payload type.
    if (input.telephoneEvent && input.telephoneEvent->PayloadType() >= 0)
        audio.formats.push_back(*input.telephoneEvent);
    if (needsRtcpAttribute(input.rtpPort, input.rtcpPort))
        audio.AddAttribute("rtcp", std::to_string(input.rtcpPort));

    std::vector<SdpMedia> media;
    // The RTP/SAVP medium is a copy of the plain one with one crypto line per entry, and it comes
    // first. With srtpMode 3 the offer holds the secure medium, then the plain one.
    if ((input.srtpMode & kSrtpOffer) && !input.crypto.empty()) {
        SdpMedia secure = audio;
        secure.protocol = kSecure;
        for (const auto& crypto : input.crypto)
            secure.AddAttribute("crypto", FormatCryptoAttribute(crypto.tag, crypto.suite, crypto.key));
        media.push_back(std::move(secure));
    }
    // With the default srtpMode 10, SRTP is not offered, so only the plain medium is sent.
    if ((input.srtpMode & kSrtpOfferPlainToo) || !(input.srtpMode & kSrtpOffer))
        media.push_back(std::move(audio));
    for (auto& medium : media)
        medium.AddAttribute(input.holding ? "sendonly" : "sendrecv");
    return media;
}

void FinishBody(SdpSession& body, const std::string& localAddress, std::uint32_t sessionId, std::uint32_t version)
{
    // The o= and session c= lines both carry the local address, so every medium uses it unless the
    // medium sets its own.
    body.connectionAddress = localAddress;
    body.originAddress = localAddress;
    body.sessionName = "velmarvox Audio Call";
    body.originUser = "velmarvox";
    body.originSessionId = sessionId;
    body.originVersion = version;
}

int PacketTimeFor(int remotePtime, int minPacketTime, int maxPacketTime)
{
    // Bounds are normalised first: min at least 1, max at least min. A positive remote ptime is
    // rounded down to a multiple of min, and 20 is used when there is none or it rounds to 0, then
    // the result is clamped. Remote 30, min 20, max 60 gives 20; remote 10, min 20 rounds to 0 and
    // gives 20.
    if (minPacketTime < 1)
        minPacketTime = 1;
    if (maxPacketTime < minPacketTime)
        maxPacketTime = minPacketTime;
    int ptime = remotePtime;
    if (ptime <= 0)
        ptime = 20;
    else {
        ptime -= ptime % minPacketTime;
        if (ptime < 1)
            ptime = 20;
    }
    return std::clamp(ptime, minPacketTime, maxPacketTime);
}

Direction RemoteDirection(const SdpSession& remote, const SdpMedia& medium)
{
    bool found = false;
    Direction direction = directionOf(medium.attributes, &found);
    if (found)
        return direction;
    direction = directionOf(remote.attributes, &found);
    if (found)
        return direction;
    // The old way to put a call on hold: a connection address of 0.0.0.0.
    if (remote.ConnectionOf(medium) == "0.0.0.0")
        return kSendOnly;
    return kSendRecv;
}

RemoteOutcome TakeRemote(const SdpSession& remote, const RemoteInput& input,
                         const std::map<int, MTObjects::THolder<IMSRTPCodec>>& codecs)
{
    const std::uint32_t mode = input.params.srtpMode;
    // The role picks the bits: a remote offer is judged by the accept bits, a remote answer by the
    // offer bits. The default mode 10 allows plain RTP in both roles and SRTP in neither.
    const bool plainAllowed = input.isOffer ? (!(mode & kSrtpAccept) || (mode & kSrtpAcceptPlainToo))
                                            : (!(mode & kSrtpOffer) || (mode & kSrtpOfferPlainToo));
    const bool secureAllowed = input.isOffer ? (mode & kSrtpAccept) != 0 : (mode & kSrtpOffer) != 0;

    RemoteOutcome outcome;
    for (size_t index = 0; index < remote.media.size(); ++index) {
        const SdpMedia& medium = remote.media[index];
        auto refuse = [&] { outcome.answerMedia.push_back(refusedAnswer(medium)); };
        // After one medium is accepted every later one is refused. At most one is taken, and
        // answerMedia keeps one entry per remote medium, in order.
        if (outcome.accepted) {
            refuse();
            continue;
        }
        const bool plain = medium.protocol == kPlain;
        const bool secure = medium.protocol == kSecure;
        const std::string& address = remote.ConnectionOf(medium);
        // Refused when the medium is not audio, its protocol is not an allowed plain or secure
        // one, its port is 0, or neither level gives a connection address.
        if (medium.name != "audio" || !((plain && plainAllowed) || (secure && secureAllowed)) || medium.port == 0
            || address.empty()) {
            refuse();
            continue;
        }
        std::optional<SrtpCryptoAttribute> crypto;
        if (secure) {
            // The first crypto line that parses and whose suite is in srtpSuites is used; without
            // one the secure medium is refused.
            for (const auto& value : medium.AttributeValues("crypto")) {
                SrtpCryptoAttribute parsed;
                if (ParseCryptoAttribute(value, &parsed)
                    && std::find(input.params.srtpSuites.begin(), input.params.srtpSuites.end(), parsed.suite)
                           != input.params.srtpSuites.end()) {
                    crypto = parsed;
                    break;
                }
            }
            if (!crypto) {
                refuse();
                continue;
            }
        }
        // A medium that shares no codec with us could carry no audio: it is refused, not answered empty.
        CodecChoice choice = chooseCodecs(medium, input, codecs);
        if (choice.sendCodec.IsNullOrInvalid()) {
            refuse();
            continue;
        }
        int localRtp = 0;
        int localRtcp = 0;
        // openMedia runs only after a send codec is found. When it fails, the medium is refused
        // and the loop tries the next one.
        if (!input.openMedia || !input.openMedia(address, &localRtp, &localRtcp)) {
            refuse();
            continue;
        }

        outcome.accepted = true;
        outcome.acceptedIndex = index;
        outcome.protocol = medium.protocol;
        outcome.remoteAddress = address;
        outcome.remoteRtpPort = medium.port;
        const SdpAttribute* rtcp = medium.FindAttribute("rtcp");
        // Without a usable rtcp value RTCP is assumed on the next port, or on the same port for
        // 65535. A value that does not start with 1 to 65535 falls back the same way.
        const int defaultRtcp = medium.port < 65535 ? medium.port + 1 : medium.port;
        outcome.remoteRtcpPort = rtcp ? leadingInteger(rtcp->value, 1, 65535, defaultRtcp) : defaultRtcp;
        outcome.codecs = std::move(choice.codecs);
        outcome.sendCodec = choice.sendCodec;
        outcome.sendPayloadType = choice.sendPayloadType;
        outcome.telephoneEvent = choice.telephoneEvent;
        const SdpAttribute* ptime = medium.FindAttribute("ptime");
        // ptime is read in 0 to 10000 with 20 as fallback, then fitted to the send codec's limits
        // by PacketTimeFor.
        outcome.packetTime = PacketTimeFor(ptime ? leadingInteger(ptime->value, 0, 10000, 20) : 20,
                                           choice.sendCodec->MinPacketTime(), choice.sendCodec->MaxPacketTime());
        outcome.direction = RemoteDirection(remote, medium);
        // The remote key is the one of the crypto line chosen above: a line of a suite that the line's
        // settings do not allow must not lend its key to the call.
        if (secure)
            outcome.remoteCrypto = crypto;

        // The accepted answer gets the chosen formats and the local RTP port. No direction or
        // crypto line is added here.
        SdpMedia answer;
        answer.name = medium.name;
        answer.protocol = medium.protocol;
        answer.port = localRtp;
        answer.formats = std::move(choice.answerFormats);
        if (needsRtcpAttribute(localRtp, localRtcp))
            answer.AddAttribute("rtcp", std::to_string(localRtcp));
        outcome.answerMedia.push_back(std::move(answer));
    }
    return outcome;
}

HoldStep HoldTransition(int state, Direction direction)
{
    // Tests run in order and the first match wins. 7 goes to 5 whatever the direction; 6 or 4 with
    // sendrecv goes to 3; 3 with sendonly or inactive goes to 4 as Held. Inactive keeps any other
    // state except 6 and answers inactive. State 6 with any other direction goes to 5 as
    // ResumeFailed, and 4 with sendonly stays 4 answering recvonly.
    if (state == 7)
        return {5, HoldEvent::LocalHold, nullptr};
    if ((state == 6 || state == 4) && direction == kSendRecv)
        return {3, HoldEvent::Established, "sendrecv"};
    if (state == 3 && direction == kSendOnly)
        return {4, HoldEvent::Held, "recvonly"};
    // An inactive offer holds the call with no media either way, and the answer says so.
    if (state == 3 && direction == kInactive)
        return {4, HoldEvent::Held, "inactive"};
    if (direction == kInactive && state != 6)
        return {state, HoldEvent::None, "inactive"};
    if (state == 6)
        return {5, HoldEvent::ResumeFailed, nullptr};
    // Still held: the answer keeps saying so rather than falling back to the default sendrecv.
    if (state == 4 && direction == kSendOnly)
        return {4, HoldEvent::None, "recvonly"};
    return {state, HoldEvent::None, nullptr};
}

} // namespace sdp
