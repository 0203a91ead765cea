#pragma once
// Worker thread of the local tree: lists one folder of this machine's disk and makes its tree
// elements (sorted as every tree level is), off the user-interface thread.

#include "host_interfaces/common_widgets.h"
#include "host_interfaces/korvanecore/disk_index.h"
#include "host_interfaces/outline_model.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// `_run()` reads the disk and builds elements that no model holds yet; nothing else is touched.
// The results are read on the user-interface thread, in the completion.
class LocalTreeLevelThread : public KRVThread {
public:
    // Makes the elements of a listing; called on the worker thread.
    using Convert = std::function<KRVDirectoryTreeElementList(std::vector<korvanecore::ObjectStorageMeta>&&)>;

    LocalTreeLevelThread(QObject* parent, AppState* runtime_hub, korvanecore::LocalFileMetaTree disk_index,
                         Convert convert, std::optional<QString> prefix, std::optional<QString> element_uuid);

    const korvanecore::LocalFileMetaTree disk_index;
    const Convert convert;
    const std::optional<QString> prefix;        // absent: the home folder
    const std::optional<QString> element_uuid;  // the folder's row; absent for the root level
    KRVDirectoryTreeElementList elements;
    // Why the folder could not be listed; absent once it is.
    std::optional<QString> failure = QStringLiteral("the folder was not listed");

protected:
    void _run() override;
    void _not_started() override;  // failure: out of memory
};
