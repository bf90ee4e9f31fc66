// Route registration, one function per area, called in the order of the
// route index.
#pragma once
#include <httplib.h>

namespace qiva::server {
void register_routes(httplib::Server& svr);

void register_system_routes(httplib::Server& svr);   // health, bootstrap, settings
void register_logs_stats_routes(httplib::Server& svr);
void register_workspace_routes(httplib::Server& svr);  // projects, sessions, messages, context
void register_records_routes(httplib::Server& svr);    // memories, audit, notes, recordings, minutes
void register_models_routes(httplib::Server& svr);
void register_chat_routes(httplib::Server& svr);     // chat, plan decisions, stop, runs
void register_approval_routes(httplib::Server& svr); // approvals and asks
void register_event_routes(httplib::Server& svr);    // GET /api/events
void register_test_hook_routes(httplib::Server& svr);  // tests only
void register_static_routes(httplib::Server& svr);   // /assets, /lab-files, /
}  // namespace qiva::server
