#include "server/routes.h"

namespace qiva::server {

// Registration follows the route index; each area adds its call at its slot.
void register_routes(httplib::Server& svr) {
  register_system_routes(svr);  // health, bootstrap, settings
  // slot: cloud account and updates
  // slot: system file routes
  // slot: models
  register_models_routes(svr);
  // slot: projects, sessions, messages, context
  register_workspace_routes(svr);
  // slot: chat and runs
  register_chat_routes(svr);
  // slot: approvals and asks
  register_approval_routes(svr);
  // slot: workspace files
  // slot: lab
  // slot: search and web fetch
  // slot: memories, audit, notes, recordings, minutes
  register_records_routes(svr);
  // slot: schedules
  // slot: extensions
  // slot: configuration export and import
  register_logs_stats_routes(svr);
  // slot: self-test
  // slot: event stream
  register_event_routes(svr);
  register_test_hook_routes(svr);  // only with QIVA_TEST_HOOKS=1
  register_static_routes(svr);  // /assets, /lab-files, / come last
}

}  // namespace qiva::server
