#pragma once
// Standard output captured for the life of the object. GoogleTest allows one capture at a time:
// read() ends it, and so does the destructor when a failed assertion left the test before.

#include <QString>

#include <gtest/gtest.h>

class CapturedStdout {
public:
    CapturedStdout() { testing::internal::CaptureStdout(); }
    ~CapturedStdout()
    {
        if (!_read)
            testing::internal::GetCapturedStdout();
    }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

    // What was printed since the capture began; ends it.
    QString read()
    {
        _read = true;
        return QString::fromStdString(testing::internal::GetCapturedStdout());
    }

private:
    bool _read = false;
};
