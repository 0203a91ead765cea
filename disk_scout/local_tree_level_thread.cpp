/*
 * Lists one folder on a worker thread through its own copy of the disk index and converts the
 * listing into tree elements. The failure field starts set and is cleared only on success, so a
 * body that never runs still reports one.
 */
#include "disk_scout/local_tree_level_thread.h"

#include "frame/out_of_memory.h"

#include <exception>

LocalTreeLevelThread::LocalTreeLevelThread(QObject* parent, AppState* runtime_hub,
                                           korvanecore::LocalFileMetaTree disk_index, Convert convert,
                                           std::optional<QString> prefix, std::optional<QString> element_uuid)
    : KRVThread({.parent = parent, .runtime_hub = runtime_hub}),
      disk_index(disk_index),
      convert(std::move(convert)),
      prefix(std::move(prefix)),
      element_uuid(std::move(element_uuid))
{
}

void LocalTreeLevelThread::_run()
{
    try {
        elements = convert(disk_index.get_tree(prefix));
        failure.reset();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
}

void LocalTreeLevelThread::_not_started()
{
    failure = out_of_memory::to_start(QStringLiteral("listing the folder"));
}
