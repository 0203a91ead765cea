#pragma once
// Allocator of the column storage of DataFrame: blocks of 256 KiB and more are mapped pages of
// their own, so that a freed column (or a chunk's part of one, while a large text is joined)
// goes back to the system at once instead of staying in the allocator's free lists, and pages
// reserved but never written cost nothing. Smaller blocks come from operator new.
//
// Elements made without a value are default-initialised: resize(n) on a vector of numbers
// leaves the new ones undefined (mapped pages read as zero, smaller blocks are not cleared), so
// a column can be sized once and filled by several writers. Give a value where one is needed.

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <utility>

template <class T>
struct PageAllocator
{
    using value_type = T;
    static constexpr std::size_t MAPPED_FROM = 256 * 1024;

    PageAllocator() noexcept = default;
    template <class U>
    PageAllocator(const PageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < MAPPED_FROM)
            return static_cast<T*>(::operator new(bytes));
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < MAPPED_FROM)
            ::operator delete(p);
        else
            munmap(p, bytes);
    }

    template <class U>
    void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U))
    {
        ::new (static_cast<void*>(p)) U;
    }

    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const PageAllocator<U>&) const noexcept
    {
        return true;
    }
};
