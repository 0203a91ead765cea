#pragma once
// The explorer foundation: explore task and result, the explorer interface and the tree base.

#include "scout_base/cloud_node_explorer.h"
#include "scout_base/explore_result.h"
#include "scout_base/explore_task.h"
#include "scout_base/get_navigate_tree_view_elements_thread.h"
#include "scout_base/i_explore_connections.h"
#include "scout_base/preview_thread.h"
