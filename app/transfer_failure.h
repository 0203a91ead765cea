#pragma once
// Why a transfer, or one step of it, did not go as asked.

#include <QString>

#include <optional>

struct TransferFailure {
    QString message;                 // one line naming the path
    std::optional<QString> details;  // the cause
};
