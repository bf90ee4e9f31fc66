#include "server/bus.h"

namespace qiva::server {
void event(const std::string&, const Json&) {}
}  // namespace qiva::server
