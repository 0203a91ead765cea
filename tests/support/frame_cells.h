#pragma once
// Expected cells of a DataFrame for the tests: values of each kind, and an exact comparison.

#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <cmath>

namespace frame_cells {

inline QVariant I(qlonglong v)
{
    return QVariant(v);
}
inline QVariant D(double v)
{
    return QVariant(v);
}
inline QVariant S(const char* utf8)
{
    return QVariant(QString::fromUtf8(utf8));
}
inline const QVariant NA;  // a missing value

// The cell has the expected kind and value (NaN equals NaN); NA: the cell is missing.
inline ::testing::AssertionResult same_cell(const QVariant& got, const QVariant& want)
{
    if (!want.isValid()) {
        if (got.isValid())
            return ::testing::AssertionFailure() << "expected a missing value, got " << got.toString().toStdString();
        return ::testing::AssertionSuccess();
    }
    if (got.userType() != want.userType())
        return ::testing::AssertionFailure() << "type " << got.typeName() << " != " << want.typeName() << " (value "
                                             << got.toString().toStdString() << ")";
    if (want.userType() == QMetaType::Double) {
        const double a = got.toDouble(), b = want.toDouble();
        if (a == b || (std::isnan(a) && std::isnan(b)))
            return ::testing::AssertionSuccess();
    } else if (got == want) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "value '" << got.toString().toStdString() << "' != '"
                                         << want.toString().toStdString() << "'";
}

}  // namespace frame_cells
