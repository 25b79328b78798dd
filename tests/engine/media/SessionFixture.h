#pragma once

// A test with one opened session and a recording listener; Make replaces it with a new one made
// from other line parameters. The session is closed at the end of every test.

#include "MediaTestObjects.h"

#include <gtest/gtest.h>

namespace mediatest {

class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override { Make(MediaLineParams()); }
    void TearDown() override { CloseCall(); }

    virtual void Make(const MediaLineParams& params)
    {
        CloseCall();
        UseTestPortRange();
        call = new TestRtpCall(params);
        ASSERT_TRUE(call->Init("127.0.0.1"));
        listener = new RecordingListener();
        call->SetListener(listener);
    }

    // A new session that meters levels and has an audio tap.
    THolder<RecordingTap> MakeMeteredWithTap()
    {
        MediaLineParams params;
        params.levelMetering = true;
        Make(params);
        THolder<RecordingTap> tap(new RecordingTap());
        call->SetAudioTap(tap);
        return tap;
    }

    void CloseCall()
    {
        if (call)
            call->Close();
    }

    THolder<TestRtpCall> call;
    THolder<RecordingListener> listener;
};

} // namespace mediatest
