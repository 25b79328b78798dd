#pragma once

// Initialises libsrtp (its crypto kernel and debug modules) once per process; later calls return
// the first result. Defined with the SRTP transformers, which call it before their first session.
bool InitSrtpLibrary();
