#pragma once
// Waits for a condition while running the event loop; fails the GoogleTest test on time-out.
// (QtTest's QTRY_* macros report to QtTest, not to GoogleTest.)

#include <QTest>
#include <gtest/gtest.h>

#define ASSERT_EVENTUALLY(cond, timeout_ms)                                                   \
    ASSERT_TRUE(QTest::qWaitFor([&]() -> bool { return static_cast<bool>(cond); }, timeout_ms)) \
        << "timed out waiting for: " #cond
