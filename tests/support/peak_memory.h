#pragma once
// The process's peak resident memory, for tests that bound what an operation costs: reset() sets
// the peak back to the resident size of that moment; growth() is how far the peak has risen above
// it since.

#include <QtGlobal>

class PeakMemory {
public:
    // Whether the figures tell what the code allocated: the sanitizers' allocators keep freed
    // memory, and memory of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr bool FIGURES_HOLD = false;
#else
    static constexpr bool FIGURES_HOLD = true;
#endif

    // False when the system cannot reset the peak (/proc/self/clear_refs).
    bool reset();
    // Bytes.
    qint64 growth() const;

private:
    qint64 _resident = 0;
};
