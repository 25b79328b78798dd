#pragma once

// Initialises libsrtp (its crypto kernel and debug modules) once per process; later calls return
// the first result. Packet protection keys may be drawn only after it succeeded.
bool InitSrtpLibrary();
