#include "server/startup.h"

#include "config/app.h"
#include "config/paths.h"
#include "core/log.h"
#include "db/records.h"
#include "db/store.h"
#include "server/bus.h"
#include "server/guard.h"

namespace qiva::server {

void run_startup_steps() {
  config::ensure_layout();
  db::init_db();
  // Built-in extensions are seeded and the extensions folder discovered here
  // once extensions exist.
  init_api_token(config::data_root().string());
  BUS.set_loop();  // events are delivered from here on
  if (!log::ring_attached()) log::attach_ring();
  int interrupted = db::mark_interrupted_runs();
  // The scheduler starts here once it exists.
  log::get("qiva.server")
      ->info("Qiva Agent {} started; data={}; 标记中断运行 {} 条", config::APP_VERSION,
             config::data_root().string(), interrupted);
}

void run_shutdown_steps() {
  BUS.close();  // ends the open event streams
  // The scheduler is stopped here once it exists.
}

}  // namespace qiva::server
