#pragma once

#include "engine/api/ICall.h"

namespace mediatest {

// The channel-facing operations of a call that the media tests never use: the media face alone is
// under test, so these do nothing and answer "no". The sound objects, listener and tap are the media
// session's own (see TestRtpCall).
class MediaOnlyCallFace : public ICall {
public:
    void SetCaptureMuted(int) override {}
    void SetPlayerMuted(int) override {}
    bool IsCaptureMuted() override { return false; }
    bool IsPlayerMuted() override { return false; }
    bool Answer() override { return false; }
    bool Hangup(int) override { return false; }
    bool Redirect(const char*) override { return false; }
    bool Hold() override { return false; }
    bool Unhold() override { return false; }
    bool SendRecordRequest(bool) override { return false; }
    bool IsCapable(int) override { return false; }
    bool Transfer(const char*) override { return false; }
    bool TransferTo(MTObjects::THolder<ICall>) override { return false; }
    bool SendDTMF(int, int, int) override { return false; }
    int GetState() override { return 0; }
    void SetState(int) override {}
    void GetCallInfo(CallInfo*) override {}
    void GetLine(MTObjects::THolder<ILine>*) override {}
    bool IsHangingUp() override { return false; }
    int GetCaptureVolume() override { return 0; }
    int GetPlayerVolume() override { return 0; }
    void SetCaptureVolume(int) override {}
    void SetPlayerVolume(int) override {}
    void SetCallObserver(ICallObserver*) override {}
    bool SendAttachedData(MTObjects::THolder<IAttachedData>) override { return false; }
    bool SendAttachedItem(const char*, const char*) override { return false; }
    void SetInbandDTMFDetection(int) override {}
};

} // namespace mediatest
