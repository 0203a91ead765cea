#pragma once
// The bytes of a file read in blocks: sizes are 64-bit, new room is not cleared, and a large
// buffer grows in place where the system can (a mapped block is grown by moving its pages, not
// by copying its bytes), so that holding n bytes takes about n bytes of memory, also while it
// grows. One buffer is used by one thread at a time.

#include <QtGlobal>

class ReadBuffer
{
public:
    ReadBuffer() = default;
    ~ReadBuffer();
    ReadBuffer(ReadBuffer&& other) noexcept;
    ReadBuffer& operator=(ReadBuffer&& other) noexcept;
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    char* data() { return _data; }
    const char* data() const { return _data; }
    qint64 size() const { return _size; }
    qint64 capacity() const { return _capacity; }

    // Room for at least `bytes` bytes (a quarter more than before at least, so that growing by
    // small steps copies little). Throws std::bad_alloc, the buffer unchanged.
    void reserve(qint64 bytes);
    // The size; bytes past the old size are undefined until written. Grows the room as needed.
    void resize(qint64 bytes);
    // Drops the first `count` bytes, moving the rest to the front.
    void drop_front(qint64 count);

    // While it lives, room past `bytes` in any buffer is refused as the system refuses memory
    // (std::bad_alloc): a test seam for a read that runs out of memory. Made and ended while no
    // read runs.
    class RoomLimit
    {
    public:
        explicit RoomLimit(qint64 bytes);
        ~RoomLimit();
        RoomLimit(const RoomLimit&) = delete;
        RoomLimit& operator=(const RoomLimit&) = delete;

    private:
        qint64 _before;
    };

private:
    char* _data = nullptr;
    qint64 _size = 0;
    qint64 _capacity = 0;
};
