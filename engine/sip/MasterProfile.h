#pragma once

#include <string>
#include <utility>
#include <vector>

// What the engine announces and accepts as a user agent, shared by every line: the methods of its Allow
// header, the option tags of its Supported header, and the body types that each method may carry.
class MasterProfile {
public:
    // The engine's one profile.
    static MasterProfile Default();

    void ClearSupportedMethods() { methods_.clear(); }
    void AddSupportedMethod(std::string method) { methods_.push_back(std::move(method)); }
    void AddSupportedMimeType(std::string method, std::string mimeType);
    void AddSupportedOptionTag(std::string tag) { optionTags_.push_back(std::move(tag)); }
    void SetRinstanceEnabled(bool on) { rinstance_ = on; }
    // An event package whose NOTIFYs the engine takes (for its own subscriptions).
    void AddAllowedEvent(std::string event) { events_.push_back(std::move(event)); }

    bool IsMethodSupported(const std::string& method) const;
    // Compared without regard to case, as SIP compares media types.
    bool IsMimeTypeSupported(const std::string& method, const std::string& mimeType) const;
    bool RinstanceEnabled() const { return rinstance_; }

    // Header values, the items joined by ", ".
    std::string AllowHeader() const;
    // The Allow header outside calls: without REFER, which only a call can take (and declines).
    std::string AllowHeaderOutsideCalls() const;
    std::string SupportedHeader() const;
    std::string AllowEventsHeader() const;

private:
    std::vector<std::string> methods_;
    std::vector<std::pair<std::string, std::string>> mimeTypes_;
    std::vector<std::string> optionTags_;
    std::vector<std::string> events_;
    bool rinstance_ = false;
};
