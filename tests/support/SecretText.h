#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vt_test {

// A secret of exactly `size` UTF-8 bytes with characters of one, two and three bytes in it and no white space.
std::string secretOfSize(size_t size);

// The form hand-written and older configuration files hold a secret in: Base64 of its UTF-16LE text, on one
// line or broken with CR LF every 76 characters.
std::string utf16Base64Form(std::string_view plain, bool lineBreaks = false);

} // namespace vt_test
