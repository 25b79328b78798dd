#pragma once

#include <string>

// Codec names are compared without regard to case (ASCII), and the factory keys its loaders by the
// upper-cased name.
namespace CodecNames {

bool Equal(const char* a, const char* b);
std::string UpperCase(std::string name);

} // namespace CodecNames
