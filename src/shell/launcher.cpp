/*
 * Takes the process from start to exit: one windowed instance per data folder, CA files, a port,
 * the local service, then a browser app window unless headless. The main thread does the setup in
 * a fixed order and then only polls, until a signal raises the shared flag or the service sets
 * should_exit. The exit code is 0 after a normal stop or when another instance already runs, 2
 * when the service did not start, and 1 when an exception reached main.
 */
#include "shell/launcher.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "config/app.h"
#include "config/paths.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "server/app.h"
#include "server/guard.h"

namespace qiva::shell {
namespace fs = std::filesystem;

static std::atomic<bool> g_interrupted{false};

// Only raises the flag: code that locks or allocates must not run in a signal handler, so stopping
// the service is left to the main thread.
static void on_signal(int) { g_interrupted = true; }

static void install_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A write to a connection the peer has closed then fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
}

void setup_logging() { log::setup((config::data_root() / "logs").string()); }

void setup_tls() {
  auto logger = log::get("qiva");
  try {
    // The order is the preference: the system bundle wins, and the one shipped with the program is
    // used when it is absent.
    std::vector<fs::path> candidates = {"/etc/ssl/certs/ca-certificates.crt",
                                        config::app_root() / "certs" / "cacert.pem"};
    fs::path source;
    for (const auto& c : candidates)
      if (fs::is_regular_file(c)) {
        source = c;
        break;
      }
    if (source.empty()) {
      std::vector<std::string> names;
      for (const auto& c : candidates) names.push_back(c.string());
      logger->warn("CA bundle not found: {}", text::join(names, ", "));
      return;
    }
    fs::path bundle = config::data_root() / "certs" / "cacert.pem";
    try {
      fs::create_directories(bundle.parent_path());
      // Size stands in for content here: the copy is made when it is missing or its size differs
      // from the source.
      if (!fs::exists(bundle) || fs::file_size(bundle) != fs::file_size(source))
        fs::copy_file(source, bundle, fs::copy_options::overwrite_existing);
    } catch (const std::exception& e) {
      logger->warn("failed to copy CA bundle, using {}: {}", source.string(), e.what());
      // Without a usable copy the two variables point at the source itself.
      bundle = source;
    }
    ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", bundle.c_str(), 1);
    logger->info("TLS CA bundle={} exists={}", bundle.string(), fs::exists(bundle) ? "True" : "False");
  } catch (const std::exception& e) {
    logger->warn("TLS setup skipped: {}", e.what());
  }
}

// "8080" gives 8080. "80a" stops the parse at position 2 of 3 and throws, as does 70000 for its
// range. The exception passes through run to main and ends the launch with code 1.
int choose_port() {
  std::string v = text::trim(platform::env("QIVA_PORT"));
  if (v.empty()) return server::free_port();
  size_t pos = 0;
  long port = std::stol(v, &pos, 10);  // throws on text that is no number
  if (pos != v.size() || port < 0 || port > 65535) throw std::invalid_argument("QIVA_PORT is not a port: " + v);
  return port == 0 ? server::free_port() : static_cast<int>(port);
}

// Sleeps until the service stops or the process is interrupted.
static void wait_loop(const server::ServerHandle& handle) {
  while (!g_interrupted && !handle.should_exit)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// A browser's app window with the tokenized URL, or -1 when none is found.
static int open_app_window(const std::string& token_url) {
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "msedge",
                           "microsoft-edge"}) {
    std::string exe = platform::find_on_path(name);
    if (exe.empty()) continue;
    std::string profile = (config::data_root() / "chrome-profile").string();
    // A separate profile folder keeps this window apart from the user's normal browser session.
    int pid = platform::spawn_detached({exe, "--app=" + token_url, "--user-data-dir=" + profile,
                                        "--no-first-run", "--disable-background-networking"});
    if (pid > 0) return pid;
  }
  return -1;
}

static int run() {
  install_signals();
  setup_logging();
  auto logger = log::get("qiva");
  bool headless = platform::env("QIVA_HEADLESS") == "1";
  // Headless runs skip the instance lock, so one can start beside a windowed instance.
  if (!headless && !platform::acquire_single_instance(config::data_root().string())) {
    logger->info("another Qiva instance is already running; activating it");
    std::fprintf(stderr, "Qiva 已经在运行。\n\n请从任务栏或系统托盘打开已运行的 Qiva，不要重复启动。\n");
    return 0;
  }
  // Changes environment variables, so it comes before the service starts.
  setup_tls();
  config::ensure_layout();
  int port = choose_port();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  logger->info("launching {} {} at {}", config::APP_NAME, config::APP_VERSION, url);
  auto handle = server::start_server(port);
  if (!handle->started) {
    logger->error("local server failed to start");
    return 2;
  }
  // Log lines carry the plain url; the form with the token goes to the browser and to stdout.
  std::string token_url = url + "?token=" + server::api_token();
  if (headless) {
    logger->info("headless mode; serving at {}", url);
  } else {
    bool display = !platform::env("DISPLAY").empty() || !platform::env("WAYLAND_DISPLAY").empty();
    if (display && open_app_window(token_url) > 0) {
      logger->info("opened browser app window; press Ctrl+C to quit");
    } else {
      logger->error("no WebView2 / Edge available; visit {} manually", url);
      if (display) platform::open_with_default(token_url);
      std::printf("Qiva is serving at %s\n", token_url.c_str());
      std::fflush(stdout);
    }
  }
  wait_loop(*handle);
  handle->stop();
  return 0;
}

int main() {
  int code;
  try {
    code = run();
  } catch (const std::exception& e) {
    log::get("qiva")->error("启动失败\n{}", e.what());
    code = 1;
  }
  // _Exit runs no static destructors or exit handlers and flushes no streams, so loggers and stdio
  // are flushed by hand first.
  for (const char* name : {"qiva", "qiva.server"}) log::get(name)->flush();
  // Worker threads are daemons: end without waiting for them.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace qiva::shell
