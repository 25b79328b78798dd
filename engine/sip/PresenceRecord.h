#pragma once

#include "engine/api/PresenceTuple.h"
#include "engine/sip/PidfReader.h"

#include <cstdint>

// The record that the line listener receives for one tuple of a presence NOTIFY with this CSeq number.
PresenceTuple PresenceTupleOf(const PidfTuple& tuple, std::int64_t sequence);
