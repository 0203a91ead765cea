#pragma once
// Orderings between threads that Qt gives but ThreadSanitizer cannot see: Qt's own locks
// (QThread::wait, queued calls) are not instrumented, so a build with -fsanitize=thread is told
// of them here. In any other build these are empty.
//
// thread_order::release(key) on one thread, then thread_order::acquire(key) on another once Qt
// has ordered the two: everything written before the release is visible after the acquire.

#if defined(__SANITIZE_THREAD__)
#define SCOUT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SCOUT_TSAN 1
#endif
#endif

#ifdef SCOUT_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace thread_order {

inline void release([[maybe_unused]] const void* key)
{
#ifdef SCOUT_TSAN
    __tsan_release(const_cast<void*>(key));
#endif
}

inline void acquire([[maybe_unused]] const void* key)
{
#ifdef SCOUT_TSAN
    __tsan_acquire(const_cast<void*>(key));
#endif
}

}  // namespace thread_order
