// Bounded string-array elements and appends.
#include "natives/string_slots.h"

#include <cstring>

// Treats one character buffer as fixed-size text elements and keeps each access inside its
// capacity. has() is the gate: at() and set() call it before computing an address, so the start
// lies below the capacity and at least one byte is left. appendBounded works apart from the slots,
// on a single terminated text.
bool StringSlots::has(int64_t n) const
{
    // Rounds up to count a partial last element: capacity 10 with size 4 gives 3, the last with 2
    // bytes.
    return base != nullptr && size > 0 && n >= 0 && n < capacity / size + (capacity % size != 0 ? 1 : 0);
}

std::string StringSlots::at(int64_t n) const
{
    if (!has(n)) return std::string();
    const int64_t start = n * size;
    const int64_t room = capacity - start < size ? capacity - start : size;
    const char* p = base + start;
    const void* end = std::memchr(p, '\0', static_cast<size_t>(room));
    return std::string(
        p, end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - p) : static_cast<size_t>(room));
}

bool StringSlots::set(int64_t n, const std::string& text, bool clear) const
{
    if (!has(n)) return false;
    const int64_t start = n * size;
    const int64_t room = capacity - start < size ? capacity - start : size;
    char* p = base + start;
    if (clear) std::memset(p, 0, static_cast<size_t>(room));
    // One byte of the room is kept for the terminator.
    const int64_t length = static_cast<int64_t>(text.size()) < room - 1 ? static_cast<int64_t>(text.size()) : room - 1;
    std::memcpy(p, text.data(), static_cast<size_t>(length));
    p[length] = '\0';
    return true;
}

int64_t appendBounded(char* buffer, int64_t capacity, const std::string& tail)
{
    if (buffer == nullptr || capacity <= 0) return 0;
    const void* end = std::memchr(buffer, '\0', static_cast<size_t>(capacity));
    if (end == nullptr) {  // no terminator inside: end the buffer at its last byte
        buffer[capacity - 1] = '\0';
        return 0;
    }
    const int64_t used = static_cast<const char*>(end) - buffer;
    // With capacity 8 and "hello" held, room is 2, so "abc" appends "ab".
    const int64_t room = capacity - 1 - used;
    const int64_t n = static_cast<int64_t>(tail.size()) < room ? static_cast<int64_t>(tail.size()) : room;
    std::memcpy(buffer + used, tail.data(), static_cast<size_t>(n));
    buffer[used + n] = '\0';
    return n;
}
