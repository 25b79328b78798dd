#pragma once

// The media machinery running for a test, and calls that send a tone from a capture and record
// what their player gets and what their listener hears.

#include "MediaTestObjects.h"
#include "engine/media/MediaEngine.h"

#include <gtest/gtest.h>

namespace mediatest {

class MediaThreadsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseTestPortRange();
        ASSERT_TRUE(StartMediaEngine());
    }
    void TearDown() override { EXPECT_TRUE(StopMediaEngine()); }

    struct Side {
        THolder<TestRtpCall> call;
        THolder<ToneCapture> capture;
        THolder<RecordingPlayer> player;
        THolder<RecordingListener> listener;
    };

    // An opened call whose capture gives a tone of `toneHz` at the amplitude 8000.
    Side MakeSide(double toneHz, const MediaLineParams& params = MediaLineParams())
    {
        Side side;
        side.call = new TestRtpCall(params);
        EXPECT_TRUE(side.call->Open("127.0.0.1"));
        side.capture = new ToneCapture(toneHz, 8000.0);
        side.player = new RecordingPlayer();
        side.listener = new RecordingListener();
        side.call->SetSoundCapture(side.capture);
        side.call->SetSoundPlayer(side.player);
        side.call->SetListener(side.listener);
        return side;
    }
};

} // namespace mediatest
