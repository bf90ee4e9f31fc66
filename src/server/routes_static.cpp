// The root page and the two static mounts: the front end under /assets and
// the lab folder under /lab-files (a folder serves its index.html).
#include <fstream>
#include <sstream>

#include "config/paths.h"
#include "core/mime.h"
#include "server/http.h"
#include "server/routes.h"
#include "server/web_root.h"

namespace qiva::server {
namespace fs = std::filesystem;

const fs::path& web_root() {
  static const fs::path root = [] {
    std::vector<fs::path> candidates;
    if (config::is_packaged()) candidates.push_back(config::app_root() / "resources" / "web");
    candidates.push_back(config::app_root() / "web");
    candidates.push_back(fs::path(QIVA_SOURCE_ROOT) / "web");
    for (const auto& c : candidates)
      if (fs::is_directory(c)) return c;
    return candidates.back();
  }();
  return root;
}

fs::path lab_root() {
  fs::path p = config::data_root() / "lab";
  fs::create_directories(p);
  return p;
}

// The file below `root` named by the URL path `rel`, or nullopt when it is
// missing or would leave the root.
static std::optional<fs::path> resolve_below(const fs::path& root, const std::string& rel, bool html) {
  const std::string& decoded = rel;  // the request path is decoded already
  for (const auto& part : fs::path(decoded))
    if (part == "..") return std::nullopt;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(root, ec);
  fs::path p = fs::weakly_canonical(base / fs::path(decoded).relative_path(), ec);
  if (ec) return std::nullopt;
  auto inside = p.lexically_relative(base);
  if (inside.empty() || inside.native().starts_with("..")) return std::nullopt;
  if (html && fs::is_directory(p, ec)) p /= "index.html";
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

static bool send_file(httplib::Response& res, const fs::path& p, int status = 200) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  send_body(res, ss.str(), mime_type(p.string()), status);
  return true;
}

static void not_found(httplib::Response& res) { send_json(res, {{"detail", "Not Found"}}, 404); }

void register_static_routes(httplib::Server& svr) {
  svr.Get(R"(/assets/(.*))", [](const httplib::Request& req, httplib::Response& res) {
    std::string rel = path_param(req);
    auto p = resolve_below(web_root(), rel, false);
    if (!p || !send_file(res, *p)) return not_found(res);
    // Built files carry a content hash in their names: they never change.
    if (rel.starts_with("static/")) res.set_header("Cache-Control", "public, max-age=31536000, immutable");
  });
  svr.Get(R"(/lab-files(/.*)?)", [](const httplib::Request& req, httplib::Response& res) {
    fs::path root = lab_root();
    std::string rel = path_param(req);
    if (rel.empty()) rel = "/";
    auto p = resolve_below(root, rel, true);
    if (!p && rel == "/" && fs::is_regular_file(root / "index.html")) p = root / "index.html";
    if (p && send_file(res, *p)) return;
    if (!fs::is_regular_file(root / "404.html") || !send_file(res, root / "404.html", 404)) not_found(res);
  });
  svr.Get("/", [](const httplib::Request&, httplib::Response& res) {
    if (!send_file(res, web_root() / "index.html"))
      send_json(res, {{"detail", "the front end is missing: web/index.html"}}, 500);
  });
}

}  // namespace qiva::server
