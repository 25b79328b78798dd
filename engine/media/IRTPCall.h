#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/media/IPacketTransformer.h"
#include "engine/media/SendContext.h"

#include <cstdint>
#include <string>

// The media face of a call: one RTP session with its RTP and RTCP sockets. The SIP dialog thread
// opens, starts, stops and closes it; the media timer thread calls SendTick with a send context;
// the RTP and RTCP receive threads call OnReadable.
class IRTPCall : public virtual MTObjects::MTReferencedTypeBase {
public:
    // Ports, sockets and the local address; later calls only refresh the address.
    virtual bool Init(std::string remoteHost) = 0;
    // Init, then the codecs, packet time and crypto of the first offer.
    virtual bool Open(std::string remoteHost) = 0;
    // The address of the interface that routes to the remote host becomes the local address.
    virtual bool UpdateLocalAddress(std::string remoteHost) = 0;
    virtual void Close() = 0;
    virtual void StopSending() = 0;
    virtual void StartSending() = 0;
    virtual void PauseReceiving() = 0;
    virtual void ResumeReceiving() = 0;
    virtual bool SendDTMFThunk(int event, int ms, int modes) = 0;
    // -1 when there is none.
    virtual int GetRTPSocket() = 0;
    virtual int GetRTCPSocket() = 0;
    // One send step at `nowMs` on the session's clock (ElapsedMs).
    virtual void SendTick(std::int64_t nowMs, SendContext* context) = 0;
    // How far apart, in ms, the send ticks this session needs lie: its send grid starts on a tick and its
    // slots end on ticks this far apart. 0: every tick.
    virtual int SendTickSpacingMs() { return 0; }
    virtual void OnReadable(bool rtcp) = 0;
    virtual double GetCaptureGain() = 0;
    virtual double GetCaptureOffset() = 0;
    virtual void SetInboundTransformer(MTObjects::THolder<IPacketTransformer> transformer) = 0;
    virtual void SetOutboundTransformer(MTObjects::THolder<IPacketTransformer> transformer) = 0;
    // Milliseconds since the call was made, on the engine clock.
    virtual std::int64_t ElapsedMs() = 0;
    // The same at the engine-clock time `engineMs` (EngineClockMs) instead of now.
    virtual std::int64_t ElapsedMsAt(std::int64_t engineMs) = 0;
    virtual void FillSendContext(SendContext* context) = 0;
    // Copies only the holders that changed since the last copy.
    virtual void RefreshSendContext(SendContext* context) = 0;

protected:
    ~IRTPCall() override = default;
};
