#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt_test {

// Writes a gateway configuration file the way the monitor stores it: UTF-16LE with the byte-order mark FF FE
// and CR LF line ends. Lines are kept in the order they are added, so a test can also write what the monitor
// never would (duplicate sections or keys, comments, odd spacing).
class GatewayConfigWriter {
public:
    static constexpr std::string_view kSignature = "Velmar Tolvane\u2122";

    // Opens a section: "[name]".
    GatewayConfigWriter& section(std::string_view name);
    // "[General]" with the gateway's signature.
    GatewayConfigWriter& general();
    // "[ChannelNN]" of the list index with its "Account" number.
    GatewayConfigWriter& channel(int index, int account);
    // "key=value" in the section opened last.
    GatewayConfigWriter& set(std::string_view key, std::string_view value);
    GatewayConfigWriter& set(std::string_view key, int value);
    // Any line as it stands.
    GatewayConfigWriter& line(std::string_view text);

    // The text as UTF-8 with CR LF line ends, and the file's bytes.
    std::string text() const;
    std::string bytes() const;
    // Writes the file; fails the running test when it cannot.
    void write(const std::string& path) const;

private:
    std::vector<std::string> m_lines;
};

} // namespace vt_test
