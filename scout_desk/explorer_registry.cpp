#include "scout_desk/explorer_registry.h"

#ifdef SCOUT_HAS_DISK_SCOUT
#include "disk_scout/local_file_explorer.h"
#endif
#ifdef SCOUT_HAS_REMOTE_SCOUT
#include "remote_scout/node_file_explorer.h"
#endif

ExplorerRegistry ExplorerRegistry::standard()
{
    ExplorerRegistry registry;
#ifdef SCOUT_HAS_DISK_SCOUT
    registry.add<LocalFileExplorer>("LocalFileExplorer");
#endif
#ifdef SCOUT_HAS_REMOTE_SCOUT
    registry.add<NodeFileExplorer>("NodeFileExplorer");
#endif
    return registry;
}
