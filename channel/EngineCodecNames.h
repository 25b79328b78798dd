#pragma once

#include <string>
#include <vector>

// The codec names the engine's codec factory offers, in the factory's order.
std::vector<std::string> engineCodecNames();
