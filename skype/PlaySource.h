#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace skype {

// What one party of a call says: silence, a WAV file once (then silence), or a continuous sine tone,
// all as 16 kHz samples.
class PlaySource {
public:
    PlaySource() = default;

    // From a PLAY field of the protocol: empty, "wav:PATH" or "tone:HZ" (1 to 7999 Hz). The WAV file is
    // read here. False with a reason.
    static bool parse(const std::string& spec, PlaySource& source, std::string& error);

    // The next `count` samples.
    void fill(std::int16_t* out, std::size_t count);

    bool silent() const { return !samples_ && toneHz_ == 0; }
    // The PLAY field it was made from: a transferred call takes its source along by it.
    const std::string& spec() const { return spec_; }

private:
    std::string spec_;
    std::shared_ptr<const std::vector<std::int16_t>> samples_;
    std::size_t position_ = 0;
    int toneHz_ = 0;
    std::uint64_t toneIndex_ = 0;
};

} // namespace skype
