#pragma once

#include "skype/ControlClient.h"
#include "skype/protocol/SkypeProtocol.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Plays the network changing the signed-in user's status over and over, from several connections at
// once, so that the client sends a flood of events; until stopped or a bounded number of changes is done.
class StatusStorm {
public:
    StatusStorm(const std::string& skypeFolder, int connections = 3, int changes = 3000)
    {
        for (int s = 0; s < connections; ++s) {
            threads_.emplace_back([this, skypeFolder, s, changes] {
                skype::ControlClient network;
                std::string error;
                if (!network.connect(skypeFolder, error))
                    return;
                std::vector<std::string> results;
                for (int i = 0; i < changes && !stop_; ++i) {
                    const std::string status = std::to_string((i + s) % 2 ? skypeproto::kUserOnline
                                                                          : skypeproto::kUserAway);
                    if (!network.request({skypeproto::kSetStatus, status}, results, error))
                        return;
                }
            });
        }
    }

    ~StatusStorm() { stop(); }
    StatusStorm(const StatusStorm&) = delete;
    StatusStorm& operator=(const StatusStorm&) = delete;

    void stop()
    {
        stop_ = true;
        for (auto& thread : threads_) {
            if (thread.joinable())
                thread.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};
