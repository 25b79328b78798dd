#pragma once

// Sessions, sound objects and listeners for the media tests: each records what the engine did to
// it, under a lock, so that tests can read it from their own thread while media threads run.

#include "engine/media/CodecFactory.h"
#include "engine/media/IAudioTap.h"
#include "engine/media/IPacketTransformer.h"
#include "engine/media/MediaFormat.h"
#include "engine/media/RTPCallImpl.h"
#include "engine/api/DtmfEvents.h"
#include "engine/api/IBizCallFactory.h"
#include "engine/api/ICallListener.h"
#include "engine/api/IGlobals.h"
#include "engine/api/ISoundCapture.h"
#include "engine/api/ISoundPlayer.h"
#include "tests/engine/media/MediaOnlyCallFace.h"
#include "support/LocalPorts.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mediatest {

using MTObjects::THolder;

// A call with only its media face, driven directly by the tests.
class TestRtpCall : public RTPCallImpl, public MediaOnlyCallFace {
public:
    explicit TestRtpCall(const MediaLineParams& lineParams = MediaLineParams()) : RTPCallImpl(lineParams),
                                                                                  params(lineParams)
    {
    }
    bool IsObjectValid() const override { return true; }
    // The media session's own sound objects, listener and tap serve the channel-facing face too.
    using RTPCallImpl::GetAudioTap;
    using RTPCallImpl::GetListener;
    using RTPCallImpl::GetSoundCapture;
    using RTPCallImpl::GetSoundPlayer;
    void SetAudioTap(THolder<IAudioTap> tap) override { RTPCallImpl::SetAudioTap(tap); }
    void GetAudioTap(THolder<IAudioTap>* out) override { *out = RTPCallImpl::GetAudioTap(); }
    void SetListener(THolder<ICallListener> listener) override { RTPCallImpl::SetListener(listener); }
    void GetListener(THolder<ICallListener>* out) override { *out = RTPCallImpl::GetListener(); }
    void SetSoundCapture(THolder<ISoundCapture> capture) override { RTPCallImpl::SetSoundCapture(capture); }
    void GetSoundCapture(THolder<ISoundCapture>* out) override { *out = RTPCallImpl::GetSoundCapture(); }
    void SetSoundPlayer(THolder<ISoundPlayer> player) override { RTPCallImpl::SetSoundPlayer(player); }
    void GetSoundPlayer(THolder<ISoundPlayer>* out) override { *out = RTPCallImpl::GetSoundPlayer(); }
    bool SendDTMFThunk(int event, int ms, int modes) override { return QueueDtmfRequest(event, ms, modes); }

    void SetLineParams(const MediaLineParams& lineParams)
    {
        std::lock_guard<std::mutex> guard(paramsLock);
        params = lineParams;
    }

protected:
    void GetMediaLineParams(MediaLineParams* out) override
    {
        std::lock_guard<std::mutex> guard(paramsLock);
        *out = params;
    }

private:
    std::mutex paramsLock;
    MediaLineParams params;
};

// The engine's RTP port range for this test process: a block of its own, so that test programs
// running side by side rarely meet (and a bind failure moves on to the next pair anyway).
class TestGlobals : public IGlobals {
public:
    TestGlobals(int first, int last) : firstPort(first), lastPort(last) {}
    bool IsObjectValid() const override { return true; }
    std::string GetStunServer() override { return {}; }
    int GetLocalSipPort() override { return 5060; }
    int GetRTPFirstPort() override { return firstPort; }
    int GetRTPLastPort() override { return lastPort; }
    std::string GetCAPath() override { return {}; }
    bool AllowSecure() override { return false; }
    std::string GetKeyPass() override { return {}; }

private:
    int firstPort;
    int lastPort;
};

// The process's media ports, reserved for it alone below the kernel's ephemeral range: no other test
// program and no socket bound to port 0 (a peer's, an outgoing connection's) can hold one of them.
constexpr int kReservedTestPorts = 80;

// Even, as RTP ports go in pairs: one more port is reserved to make it so.
inline int TestPortBase()
{
    static const int first = testsupport::FreeRtpPorts(kReservedTestPorts + 1);
    return first + (first & 1);
}

inline void UseTestPortRange(int count = 40)
{
    const int first = TestPortBase();
    GetBizCallFactory()->SetGlobals(THolder<IGlobals>(new TestGlobals(first, first + count - 1)));
}

inline THolder<IMSRTPCodec> MakeCodec(const char* name, int payloadType)
{
    THolder<IMSRTPCodec> codec;
    GetCodecFactory()->CreateCodec(&codec, MakeFormatList(payloadType, name, 8000, ""));
    return codec;
}

inline sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// What the SDP settles for the receiving side: the peer's RTP port on 127.0.0.1 (where plain
// packets are taken from) and the payload types it may send.
inline void ExpectFrom(RTPCallImpl& call, int port, const std::vector<int>& payloadTypes)
{
    call.SetRemoteAddresses(Loopback(port), Loopback(port + 1));
    call.SetReceivePayloadTypes(payloadTypes);
}

// The telephone-event payload type that a session recognises, -1 when none.
inline int TelephoneEventPayload(const RTPCallImpl& call)
{
    const SL::ParamListHolder format = call.GetTelephoneEventFormat();
    return format && format.Exists("c_payload_id") ? format.GetInt32("c_payload_id") : -1;
}

// What an offer and answer would settle for one direction: `from` sends to `to` with `codecName`
// at `ptime` (and its telephone events), and `to` knows the codec under its payload type and
// takes them from `from`'s port.
inline void Negotiate(RTPCallImpl& from, RTPCallImpl& to, const char* codecName, int payloadType, int ptime)
{
    from.SetRemoteAddresses(Loopback(to.LocalRtpPort()), Loopback(to.LocalRtcpPort()));
    from.SetSendCodec(MakeCodec(codecName, payloadType));
    from.SetPacketTime(ptime);
    to.CodecMap().Set(payloadType, MakeCodec(codecName, payloadType));
    ExpectFrom(to, from.LocalRtpPort(), {payloadType, TelephoneEventPayload(to)});
}

// A value that test objects change on the engine's threads and tests read on theirs.
template <class T>
class Recorded {
public:
    template <class Change>
    void Update(Change change)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            change(value);
        }
        changed.notify_all();
    }
    T Get() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return value;
    }
    // Waits until `done(value)` holds or `limit` passed; the limit only ends a failing test.
    template <class Done>
    bool WaitFor(Done done, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [&] { return done(value); });
    }

private:
    mutable std::mutex lock;
    std::condition_variable changed;
    T value{};
};

inline void Increment(Recorded<int>& count)
{
    count.Update([](int& n) { ++n; });
}

// Counts the Start and Stop calls of a sound object.
class StartStopCounter {
public:
    int Starts() const { return starts.Get(); }
    int Stops() const { return stops.Get(); }

protected:
    bool CountStart()
    {
        Increment(starts);
        return true;
    }
    bool CountStop()
    {
        Increment(stops);
        return true;
    }

private:
    Recorded<int> starts;
    Recorded<int> stops;
};

// A sine tone capture; the phase follows the timestamp the engine passes, so skipped slots keep
// the tone continuous. Records every Read.
class ToneCapture : public ISoundCapture, public StartStopCounter {
public:
    struct ReadCall {
        int ms;
        std::int64_t timestamp;
    };

    ToneCapture(double toneHz = 1000.0, double toneAmplitude = 8000.0) : hz(toneHz), amplitude(toneAmplitude) {}
    bool IsObjectValid() const override { return true; }
    bool Start(int, int) override { return CountStart(); }
    bool Stop() override { return CountStop(); }
    int Read(std::int16_t* samples, int ms, std::int64_t timestamp) override
    {
        reads.Update([&](std::vector<ReadCall>& all) { all.push_back({ms, timestamp}); });
        if (silent.load())
            return 0;
        const int count = ms * 8;
        for (int i = 0; i < count; ++i) {
            const double t = static_cast<double>(timestamp * 8 + i) / 8000.0;
            samples[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * t)));
        }
        return count * 2;
    }
    void SetMuted(int) override {}
    bool IsMuted() override { return false; }
    void SetVolume(int) override {}
    int GetVolume() override { return 0; }
    void StartTone(int event) override
    {
        tones.Update([event](std::vector<int>& all) { all.push_back(event); });
    }
    void StopTone() override
    {
        tones.Update([](std::vector<int>& all) { all.push_back(-1); });
    }
    double GetGain() override { return 0.5; }
    double GetOffset() override { return 3.0; }

    void SetSilent(bool value) { silent.store(value); }
    std::vector<ReadCall> Reads() const { return reads.Get(); }
    std::vector<int> Tones() const { return tones.Get(); }

private:
    double hz;
    double amplitude;
    std::atomic<bool> silent{false};
    Recorded<std::vector<ReadCall>> reads;
    Recorded<std::vector<int>> tones;
};

// Keeps every frame written to it.
class RecordingPlayer : public ISoundPlayer, public StartStopCounter {
public:
    struct WriteCall {
        int ms;
        std::int64_t timestamp;
        int samples;
    };

    bool IsObjectValid() const override { return true; }
    bool Start(int, int) override { return CountStart(); }
    bool Stop() override { return CountStop(); }
    int Write(const std::int16_t* samples, int ms, std::int64_t timestamp) override
    {
        const int count = ms * 8;
        writes.Update([&](std::vector<WriteCall>& all) { all.push_back({ms, timestamp, count}); });
        pcm.Update([&](std::vector<std::int16_t>& all) { all.insert(all.end(), samples, samples + count); });
        return ms;
    }
    void SetMuted(int) override {}
    void OnCaptured(int) override { Increment(captured); }
    bool IsMuted() override { return false; }
    void SetVolume(int) override {}
    int GetVolume() override { return 0; }

    bool WaitForMs(int ms)
    {
        return pcm.WaitFor([ms](const std::vector<std::int16_t>& all) { return static_cast<int>(all.size()) >= ms * 8; });
    }
    std::vector<WriteCall> Writes() const { return writes.Get(); }
    std::vector<std::int16_t> Pcm() const { return pcm.Get(); }
    int Captured() const { return captured.Get(); }

private:
    Recorded<std::vector<WriteCall>> writes;
    Recorded<std::vector<std::int16_t>> pcm;
    Recorded<int> captured;
};

class RecordingListener : public ICallListener {
public:
    struct Dtmf {
        int mode;
        int event;
        int durationMs;
        bool operator==(const Dtmf&) const = default;
    };

    bool IsObjectValid() const override { return true; }
    void OnCalling(THolder<ICall>) override {}
    void OnRinging(THolder<ICall>) override {}
    void OnEstablished(THolder<ICall>) override {}
    void OnLocalHold(THolder<ICall>) override {}
    void OnHeld(THolder<ICall>) override {}
    void OnEnded(THolder<ICall>) override {}
    void OnFailed(THolder<ICall>, int, int, const char*) override {}
    void OnSendLevel(THolder<ICall> call, int level) override
    {
        lastCall.store(call.Get());
        sendLevels.Update([level](std::vector<int>& all) { all.push_back(level); });
    }
    void OnReceiveLevel(THolder<ICall> call, int level) override
    {
        lastCall.store(call.Get());
        receiveLevels.Update([level](std::vector<int>& all) { all.push_back(level); });
    }
    void OnDTMF(THolder<ICall> call, int mode, int event, int durationMs) override
    {
        lastCall.store(call.Get());
        digits.Update([&](std::vector<Dtmf>& all) { all.push_back({mode, event, durationMs}); });
    }

    bool WaitForDigits(std::size_t count)
    {
        return digits.WaitFor([count](const std::vector<Dtmf>& all) { return all.size() >= count; });
    }
    std::vector<Dtmf> Digits() const { return digits.Get(); }
    std::vector<int> SendLevels() const { return sendLevels.Get(); }
    std::vector<int> ReceiveLevels() const { return receiveLevels.Get(); }
    ICall* LastCall() const { return lastCall.load(); }

private:
    Recorded<std::vector<Dtmf>> digits;
    Recorded<std::vector<int>> sendLevels;
    Recorded<std::vector<int>> receiveLevels;
    std::atomic<ICall*> lastCall{nullptr};
};

class RecordingTap : public IAudioTap {
public:
    bool IsObjectValid() const override { return true; }
    void OnAudioFrame(const std::int16_t* samples, int count) override
    {
        frames.Update([&](std::vector<std::vector<std::int16_t>>& all) { all.emplace_back(samples, samples + count); });
    }
    std::vector<std::vector<std::int16_t>> Frames() const { return frames.Get(); }

private:
    Recorded<std::vector<std::vector<std::int16_t>>> frames;
};

// An opened session that decodes PCMU (payload type 0) from `senderPort` into a recording player.
inline THolder<TestRtpCall> OpenReceivingCall(THolder<RecordingPlayer>* player, int senderPort,
                                              const MediaLineParams& params = MediaLineParams())
{
    THolder<TestRtpCall> call(new TestRtpCall(params));
    if (!call->Init("127.0.0.1"))
        return {};
    call->CodecMap().Set(0, MakeCodec("PCMU", 0));
    ExpectFrom(*call, senderPort, {0});
    *player = new RecordingPlayer();
    call->SetSoundPlayer(*player);
    return call;
}

// XORs every byte after the header with a key byte and appends one check byte: a stand-in for
// packet protection that shows where a transform runs and that a failed unprotect drops the packet.
class XorTransformer : public IPacketTransformer {
public:
    XorTransformer(unsigned char keyByte, bool protect) : key(keyByte), protecting(protect) {}
    bool IsObjectValid() const override { return true; }
    bool Transform(unsigned char* packet, int* length) override
    {
        if (*length < 12)
            return false;
        if (protecting) {
            for (int i = 12; i < *length; ++i)
                packet[i] ^= key;
            packet[*length] = key;
            *length += 1;
            return true;
        }
        if (*length < 13 || packet[*length - 1] != key)
            return false;
        *length -= 1;
        for (int i = 12; i < *length; ++i)
            packet[i] ^= key;
        return true;
    }

private:
    unsigned char key;
    bool protecting;
};

} // namespace mediatest
