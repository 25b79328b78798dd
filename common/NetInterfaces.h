#pragma once

#include "common/Export.h"

#include <cstdint>
#include <vector>

// The computer's IPv4 addresses, in network byte order, with 127.0.0.1 always among them.

// With a null array or a capacity of 0 (or less): the number of addresses. Otherwise fills the array,
// 127.0.0.1 first when the system does not list it, then the system's addresses in its order, as far as
// the capacity goes, and returns the number written.
VT_API int cmnGetNetInterfaces(uint32_t* addresses, int capacity);

// The same over a given list of the system's addresses; 0.0.0.0 entries are passed over.
int fillNetInterfaces(const std::vector<uint32_t>& systemAddresses, uint32_t* addresses, int capacity);

// The IPv4 addresses of the system's interfaces, in the order the system lists them.
std::vector<uint32_t> systemIPv4Addresses();
