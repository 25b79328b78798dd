#pragma once

#include <cstdint>
#include <vector>

struct OfferedCrypto;

// The SRTP entries of a first offer: one per suite of the line, in order, tagged by its place in
// the list (1, 2, ...), each with a new outbound transformer and so a fresh key. A suite no valid
// transformer can be made for is left out: its key could protect nothing.
std::vector<OfferedCrypto> MakeOfferedCryptos(const std::vector<std::int32_t>& suites);
