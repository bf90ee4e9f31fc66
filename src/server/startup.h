// The service's start-up and shut-down steps.
#pragma once

namespace qiva::server {
// Runs every start-up step in order; throws when one fails.
void run_startup_steps();
void run_shutdown_steps();
}  // namespace qiva::server
