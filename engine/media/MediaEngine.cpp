/*
 * Process-wide entry points that start and stop the global media registry's receive threads and
 * the media timer, and that watch guest descriptors.
 */
#include "engine/media/MediaEngine.h"

#include "engine/media/MediaRegistry.h"
#include "engine/media/MediaTimer.h"
#include "engine/media/RtpPortPool.h"
#include "engine/media/SrtpLibrary.h"
#include "engine/api/IBizCallFactory.h"

bool StartMediaEngine()
{
    const bool receiving = GlobalMediaRegistry().StartReceiving();
    // The timer is not started when the receive threads failed.
    const bool timing = receiving && GlobalMediaTimer().Start();

    MTObjects::THolder<IGlobals> globals;
    GetBizCallFactory()->GetGlobals(&globals);
    if (!globals.IsNullOrInvalid()) {
        const int first = globals->GetRTPFirstPort();
        const int last = globals->GetRTPLastPort();
        // The settings give the first and last port inclusively, so 10000 to 10999 gives a range
        // of 1000 ports.
        GlobalRtpPortPool().SetRange(first, last - first + 1);
    }
    InitSrtpLibrary();
    return receiving && timing;
}

bool StopMediaEngine()
{
    const bool receiving = GlobalMediaRegistry().StopReceiving();
    // The timer's outcome is not part of the result.
    GlobalMediaTimer().Stop();
    return receiving;
}

bool AddMediaReceiveGuest(int fd, MediaReceiveGuest* guest)
{
    return GlobalMediaRegistry().AddGuest(fd, guest);
}

bool MediaEngineReceiving()
{
    return GlobalMediaRegistry().Receiving();
}
