/*
 * A growable byte buffer in malloc'd memory that can be trimmed from the front. Its growth is
 * capped by one process-wide room limit, which a RoomLimit sets and later restores.
 */
#include "frame/read_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Shared by every buffer; the maximum means no cap until a RoomLimit lowers it.
std::atomic<qint64> g_room_limit{std::numeric_limits<qint64>::max()};

}  // namespace

ReadBuffer::~ReadBuffer()
{
    std::free(_data);
}

ReadBuffer::ReadBuffer(ReadBuffer&& other) noexcept
    : _data(std::exchange(other._data, nullptr)),
      _size(std::exchange(other._size, 0)),
      _capacity(std::exchange(other._capacity, 0))
{
}

ReadBuffer& ReadBuffer::operator=(ReadBuffer&& other) noexcept
{
    if (this != &other) {
        std::free(_data);
        _data = std::exchange(other._data, nullptr);
        _size = std::exchange(other._size, 0);
        _capacity = std::exchange(other._capacity, 0);
    }
    return *this;
}

void ReadBuffer::reserve(qint64 bytes)
{
    if (bytes <= _capacity)
        return;
    const qint64 room_limit = g_room_limit.load(std::memory_order_relaxed);
    if (bytes > room_limit)
        throw std::bad_alloc();
    // Grows by at least a quarter so repeated small reserves stay cheap, but never past the limit:
    // with capacity 1000, reserve(1100) gets 1250.
    const qint64 capacity = std::min(std::max(bytes, _capacity + _capacity / 4), room_limit);
    // realloc, not new: glibc grows a large (mapped) block with mremap, without a second copy.
    char* grown = static_cast<char*>(std::realloc(_data, static_cast<size_t>(capacity)));
    if (!grown)
        throw std::bad_alloc();
    _data = grown;
    _capacity = capacity;
}

void ReadBuffer::resize(qint64 bytes)
{
    reserve(bytes);
    _size = bytes;
}

void ReadBuffer::drop_front(qint64 count)
{
    // A count beyond the size empties the buffer; the bytes after the dropped ones move to the
    // start.
    count = std::clamp<qint64>(count, 0, _size);
    if (count == 0)
        return;
    std::memmove(_data, _data + count, static_cast<size_t>(_size - count));
    _size -= count;
}

// Keeps the limit it replaces so that the destructor puts it back.
ReadBuffer::RoomLimit::RoomLimit(qint64 bytes) : _before(g_room_limit.exchange(bytes))
{
}

ReadBuffer::RoomLimit::~RoomLimit()
{
    g_room_limit.store(_before);
}
