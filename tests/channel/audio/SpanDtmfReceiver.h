/*
 * Wraps a spandsp DTMF receiver: tests feed it 8 kHz samples and collect the digits it has
 * detected so far; it owns its receiver state, frees it on destruction and cannot be copied.
 */
#pragma once

// spandsp's DTMF receiver, independent of the gateway's own tone generator.

#include <spandsp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace audiotest {

class DtmfReceiver {
public:
    DtmfReceiver() : state_(dtmf_rx_init(nullptr, nullptr, nullptr)) {}
    ~DtmfReceiver() { dtmf_rx_free(state_); }
    DtmfReceiver(const DtmfReceiver&) = delete;
    DtmfReceiver& operator=(const DtmfReceiver&) = delete;

    // 8 kHz audio.
    void feed(const std::vector<std::int16_t>& samples)
    {
        dtmf_rx(state_, samples.data(), static_cast<int>(samples.size()));
    }
    std::string digits()
    {
        char buffer[64] = {};
        // The limit leaves the buffer's last byte zero; the returned count, not that zero, sets
        // the string's length.
        const std::size_t count = dtmf_rx_get(state_, buffer, sizeof buffer - 1);
        return std::string(buffer, count);
    }

private:
    dtmf_rx_state_t* state_;
};

} // namespace audiotest
