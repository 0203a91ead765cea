#pragma once
// What the node's own Qt SQL results share: they read rows one at a time, forward only, and
// keep the current statement's record and affected-row count.

#include <QSqlRecord>
#include <QSqlResult>

namespace local_node {

// A QSqlResult read forward only: fetch(i) reads only the next row, fetchLast() reads to the end,
// and the result's size is unknown. A subclass fills `_record` and `_affected` when it runs a
// statement and implements fetchNext() and fetchFirst().
//
// Thread contract: the thread that owns the connection below, as the subclass says.
class ForwardOnlySqlResult : public QSqlResult {
protected:
    using QSqlResult::QSqlResult;

    bool fetch(int i) override;
    bool fetchLast() override;
    int size() override { return -1; }
    int numRowsAffected() override { return _affected; }
    QSqlRecord record() const override { return _record; }

    QSqlRecord _record;
    int _affected = -1;
};

}  // namespace local_node
