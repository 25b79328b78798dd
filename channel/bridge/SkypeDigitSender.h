#pragma once

#include "channel/skype/SkypeAutomation.h"
#include "platform/OwnedThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>

// Passes digits detected in a PBX call's audio on to its Skype call. Digits arrive on the engine's receive
// thread, which serves every call and must never wait for the Skype client; so they are queued and a
// thread of this object's own talks to the client, in the order the digits came.
class CSkypeDigitSender {
public:
    CSkypeDigitSender() = default;
    // Ends the thread; digits still queued are dropped.
    ~CSkypeDigitSender();
    CSkypeDigitSender(const CSkypeDigitSender&) = delete;
    CSkypeDigitSender& operator=(const CSkypeDigitSender&) = delete;

    // Queues the digit; it is sent only while the Skype call is in progress.
    void post(MTObjects::THolder<ISkypeCall> call, long skypeId, std::string digit);

private:
    struct Digit {
        MTObjects::THolder<ISkypeCall> call;
        long skypeId;
        std::string digit;
    };

    void run(std::stop_token stop);
    void wake();
    static void send(const Digit& digit);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Digit> m_queue;
    // Set by the destructor: no digit is queued any more.
    bool m_closed = false;
    platform::OwnedThread m_thread{"vt-skype-digits"};
};
