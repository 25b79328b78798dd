#pragma once

#include <string>
#include <vector>

// The names of the formats the engine's codec factory lists (built-ins, then plug-ins), in its order.
std::vector<std::string> engineCodecNames();
