/*
 * Builds an ExploreTask, either from a filled-in Args or from a parameter list; the Args
 * constructor forwards to the parameter list field by field. The parameter constructor checks that
 * the enabled and disabled connection-type lists are not both given with entries, then stores them
 * along with the display fields.
 */
#include "scout_base/explore_task.h"

ExploreTask::ExploreTask(Args args)
    : ExploreTask(args.mode, args.tab_id, std::move(args.task_complete_handler),
                  std::move(args.allowed_file_type_list), std::move(args.enabled_conn_type_list),
                  std::move(args.disabled_conn_type_list), args.default_conn_type,
                  std::move(args.ok_button_text), std::move(args.toolbar_title), std::move(args.tag))
{
}

ExploreTask::ExploreTask(ExploreMode mode, std::optional<int> tab_id, CompleteHandler task_complete_handler,
                         std::optional<QStringList> allowed_file_type_list,
                         std::optional<ConnList> enabled_conn_type_list,
                         std::optional<ConnList> disabled_conn_type_list,
                         std::optional<korvanecore::KRVConn> default_conn_type, QString ok_button_text,
                         QString toolbar_title, QString tag)
    : mode(mode),
      tab_id(tab_id),
      task_complete_handler(std::move(task_complete_handler)),
      allowed_file_type_list(std::move(allowed_file_type_list))
{
    // Only the case where both lists are present and non-empty fails. An absent or empty list on
    // either side passes, so an empty enabled list next to a non-empty disabled list is accepted.
    KRV_ASSERT(!(enabled_conn_type_list && !enabled_conn_type_list->empty() && disabled_conn_type_list &&
                 !disabled_conn_type_list->empty()),
               "Can't provide both enabled and disabled connection types. Pick one only, or provide neither "
               "to show all");
    this->enabled_conn_type_list = std::move(enabled_conn_type_list);
    this->disabled_conn_type_list = std::move(disabled_conn_type_list);
    this->default_conn_type = default_conn_type;
    this->ok_button_text = std::move(ok_button_text);
    this->toolbar_title = std::move(toolbar_title);
    this->tag = std::move(tag);
}
