/*
 * Keeps key/value strings in a parameter list behind one mutex. Text renders them as
 * "key=value\r\n" lines followed by a closing blank line. ToText copies that rendering into the
 * caller's buffer, cut to fit.
 */
#include "engine/sip/AttachedDataImpl.h"

#include <algorithm>
#include <cstring>

AttachedDataImpl::AttachedDataImpl()
{
    list.NewList();
}

void AttachedDataImpl::Clear()
{
    std::lock_guard guard(lock);
    // The list is emptied by starting a new one, the same call the constructor makes.
    list.NewList();
}

__tag_SL_ERROR AttachedDataImpl::Set(const char* key, const char* value)
{
    std::lock_guard guard(lock);
    return list.SetString(key, value);
}

const char* AttachedDataImpl::Get(const char* key)
{
    std::lock_guard guard(lock);
    return list.GetString(key);
}

std::string AttachedDataImpl::Text()
{
    std::lock_guard guard(lock);
    std::string text;
    for (const char* key = list.GetFirst(); key; key = list.GetNext(key)) {
        const char* value = list.GetString(key);
        // A null value is written as empty, so {a=1, b=null} gives "a=1\r\nb=\r\n\r\n".
        text.append(key).append("=").append(value ? value : "").append("\r\n");
    }
    text.append("\r\n");
    return text;
}

char* AttachedDataImpl::ToText(char* buffer, int length)
{
    // A missing or zero-sized buffer has no room even for the terminator: leave it alone.
    if (!buffer || length < 1)
        return buffer;
    const std::string text = Text();
    // One byte is kept for the terminator. With length 5 and 7 bytes of text, 4 bytes are copied
    // and buffer[4] ends the string.
    const std::size_t room = static_cast<std::size_t>(length) - 1;
    const std::size_t copied = std::min(text.size(), room);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    // When the text is shorter, this also zeroes the buffer's last byte.
    buffer[room] = '\0';
    return buffer;
}

void CreateAttachedData(MTObjects::THolder<IAttachedData>* out)
{
    if (out)
        *out = new AttachedDataImpl();
}
