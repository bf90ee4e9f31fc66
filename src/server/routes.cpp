#include "server/routes.h"

namespace qiva::server {

void register_routes(httplib::Server& svr) {
  register_system_routes(svr);
  register_logs_stats_routes(svr);
  register_static_routes(svr);
}

}  // namespace qiva::server
