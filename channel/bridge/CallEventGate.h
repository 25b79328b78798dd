#pragma once

#include <deque>
#include <functional>
#include <mutex>

// Holds the bridge's call events while a call is being placed. A new Skype or PBX call can report its first
// events before the operation that creates it has returned and its record is listed; those events must
// not find the list without it. So while any placement is under way every event waits here, and the
// placement that ends last runs the held ones in their order (with any that arrive meanwhile) before it
// returns. Events from one thread therefore always run in the order they came.
class CCallEventGate {
public:
    // Runs `event` at once, or holds it while a placement is under way or held events are being run.
    void run(std::function<void()> event);

    // Marks one placement for the life of the object.
    class Placement {
    public:
        explicit Placement(CCallEventGate& gate);
        ~Placement();
        Placement(const Placement&) = delete;
        Placement& operator=(const Placement&) = delete;

    private:
        CCallEventGate& m_gate;
    };

private:
    void endPlacement();

    std::mutex m_mutex;
    int m_placing = 0;
    bool m_draining = false;
    std::deque<std::function<void()>> m_held;
};
