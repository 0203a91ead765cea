#pragma once
// Why a transfer, or one step of it, did not go as asked.

#include <QString>

#include <optional>
#include <system_error>

struct TransferFailure {
    QString message;                 // one line naming the path
    std::optional<QString> details;  // the cause

    // The system's text for an errno value ("Permission denied").
    static QString system_error(int code)
    {
        return QString::fromStdString(std::error_code(code, std::generic_category()).message());
    }
};
