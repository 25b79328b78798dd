/*
 * Collects configuration lines in the order the builder calls add them and renders them on demand.
 * Each call appends one line and returns the writer, so calls chain. text joins the kept lines,
 * and bytes and write hand that text on for the file's encoding and storage.
 */
#include "GatewayConfigWriter.h"

#include "TempFolder.h"

#include <cstdio>

namespace vt_test {

GatewayConfigWriter& GatewayConfigWriter::section(std::string_view name)
{
    return line("[" + std::string(name) + "]");
}

GatewayConfigWriter& GatewayConfigWriter::general()
{
    return section("General").set("Signature", kSignature);
}

GatewayConfigWriter& GatewayConfigWriter::channel(int index, int account)
{
    char name[32];
    // %02d pads to two digits, so index 3 gives "[Channel03]". Wider indexes keep every digit, and
    // the 32-byte buffer holds any int.
    std::snprintf(name, sizeof name, "Channel%02d", index);
    return section(name).set("Account", account);
}

GatewayConfigWriter& GatewayConfigWriter::set(std::string_view key, std::string_view value)
{
    return line(std::string(key) + "=" + std::string(value));
}

GatewayConfigWriter& GatewayConfigWriter::set(std::string_view key, int value)
{
    return set(key, std::to_string(value));
}

GatewayConfigWriter& GatewayConfigWriter::line(std::string_view text)
{
    m_lines.emplace_back(text);
    return *this;
}

std::string GatewayConfigWriter::text() const
{
    std::string all;
    // Every line ends in CR LF, the last one too; a writer with no lines gives an empty string.
    for (const std::string& l : m_lines) all += l + "\r\n";
    return all;
}

std::string GatewayConfigWriter::bytes() const
{
    return utf16FileBytes(text());
}

void GatewayConfigWriter::write(const std::string& path) const
{
    writeFileBytes(path, bytes());
}

} // namespace vt_test
