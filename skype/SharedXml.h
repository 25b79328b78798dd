#pragma once

#include <optional>
#include <string>

namespace skype {

// The client's settings file "shared.xml" in the Skype folder. It keeps the account that signed in last
// ("<default>") and whether that account signs in by itself at the next start ("<savecredentials>").
class SharedXml {
public:
    explicit SharedXml(std::string folder);

    // The user to sign in at start: the default user when credentials are saved (or the element is
    // absent); nothing when the file is missing or names no one.
    std::optional<std::string> savedUser() const;

    // Replaces the file atomically (mode 0600); false with a reason.
    bool save(const std::string& user, bool saveCredentials, std::string& error) const;

    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

} // namespace skype
