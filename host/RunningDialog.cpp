/*
 * Guards one modal loop handle with a mutex, so that set, clear and end never overlap.
 */
#include "host/RunningDialog.h"

namespace host {

void CRunningDialog::set(platform::ModalLoop::Handle loop)
{
    std::lock_guard lock(m_lock);
    m_loop = std::move(loop);
}

void CRunningDialog::clear()
{
    // Declared before the guard, so the old handle is released after the lock is dropped.
    platform::ModalLoop::Handle released;
    std::lock_guard lock(m_lock);
    std::swap(released, m_loop);
}

void CRunningDialog::end(int result)
{
    std::lock_guard lock(m_lock);
    if (m_loop)
        m_loop.end(result);
}

} // namespace host
