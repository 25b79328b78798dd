#pragma once

#include <cstddef>
#include <string>

// `bytes` random bytes from the kernel as lower-case hexadecimal digits (two per byte); all zeros in the
// rare case that the kernel refuses.
std::string RandomHex(std::size_t bytes);
