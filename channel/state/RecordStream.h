#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

// Fixed-size records read from a byte stream (a TCP connection): the bytes come in any portions, so a
// record that arrived in part is kept until the rest comes, and every record that is complete is applied,
// in order, however many came together. Dropping a part would put every later record out of step.
template <class Record>
class CRecordStream {
    static_assert(std::is_trivially_copyable_v<Record>, "records are copied byte for byte");

public:
    static constexpr std::size_t kSize = sizeof(Record);

    // Takes `count` bytes; `apply(const Record&)` runs for each record they complete. `apply` returns
    // false to stop: the bytes after that record are then left untaken.
    template <class Apply>
    void take(const void* data, std::size_t count, Apply&& apply)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        while (count > 0) {
            const std::size_t part = count < kSize - m_filled ? count : kSize - m_filled;
            std::memcpy(m_bytes + m_filled, bytes, part);
            m_filled += part;
            bytes += part;
            count -= part;
            if (m_filled < kSize)
                return;
            m_filled = 0;
            Record record;
            std::memcpy(&record, m_bytes, kSize);
            if (!apply(record))
                return;
        }
    }

    // Bytes of a record not yet complete.
    std::size_t pending() const { return m_filled; }

private:
    unsigned char m_bytes[kSize] = {};
    std::size_t m_filled = 0;
};
