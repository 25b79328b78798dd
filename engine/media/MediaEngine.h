#pragma once

// Starts the media machinery of the process: the RTP and RTCP receive threads, then the media
// timer, the RTP port pool's range from the engine settings, and libsrtp. True only when the
// threads run; the pool and libsrtp are prepared in any case.
bool StartMediaEngine();

// Stops the receive threads and the media timer and waits for them. True when both receive
// threads were running.
bool StopMediaEngine();
