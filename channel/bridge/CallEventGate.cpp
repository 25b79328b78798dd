#include "channel/bridge/CallEventGate.h"

void CCallEventGate::run(std::function<void()> event)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_placing > 0 || m_draining) {
            m_held.push_back(std::move(event));
            return;
        }
    }
    event();
}

CCallEventGate::Placement::Placement(CCallEventGate& gate) : m_gate(gate)
{
    std::lock_guard<std::mutex> lock(m_gate.m_mutex);
    ++m_gate.m_placing;
}

CCallEventGate::Placement::~Placement() { m_gate.endPlacement(); }

void CCallEventGate::endPlacement()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A placement made by a held event leaves the running of the rest to the loop below that ran it.
        if (--m_placing > 0 || m_draining)
            return;
        m_draining = true;
    }
    for (;;) {
        std::function<void()> event;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_held.empty() || m_placing > 0) {
                m_draining = false;
                return;
            }
            event = std::move(m_held.front());
            m_held.pop_front();
        }
        try {
            event();
        } catch (...) {
            // Handlers catch their own failures; should one escape, the gate must not stay shut.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_draining = false;
            throw;
        }
    }
}
