// Shared set-up of the chat-run tests: the real service with a workspace
// project, the scripted fake model server, and an event-stream client that
// collects the events of each run.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/fake_model_server.h"
#include "support/qiva_process.h"
#include "support/sse_client.h"
#include "support/temp_dir.h"

namespace qiva::test {

class ChatFixture : public ::testing::Test {
 public:
  // Declared first so that they outlive the event-stream reader.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Json> events;  // envelopes in arrival order

  FakeModelServer fake;
  TempDir ws;
  std::unique_ptr<QivaProcess> q;
  std::unique_ptr<SseClient> sse;
  std::string project_id;

  void SetUp() override {
    q = std::make_unique<QivaProcess>(std::map<std::string, std::string>{
        {"QIVA_TEST_HOOKS", "1"}, {"QIVA_TEST_PLAN_TIMEOUT", "60"}, {"QIVA_TEST_APPROVAL_TIMEOUT", "60"}});
    ASSERT_TRUE(q->ready());
    sse = std::make_unique<SseClient>(q->port(), q->token(), [this](const Json& e) {
      {
        std::lock_guard<std::mutex> g(mu);
        events.push_back(e);
      }
      cv.notify_all();
    });
    ASSERT_TRUE(sse->wait_hello(5));
    auto r = q->post("/api/projects", {{"name", "p"}, {"root", ws.path().string()}});
    ASSERT_EQ(r.status, 200) << r.body;
    project_id = r.json()["project"]["id"].get<std::string>();
  }

  void TearDown() override {
    sse.reset();  // joins the reader before the events go
    fake.stop();
  }

  std::string add_model(const std::string& name, const std::string& model, long long priority = 0,
                        bool vision = false, const std::string& key = "sk-test") {
    auto r = q->post("/api/models", {{"name", name},
                                     {"base_url", fake.base_url()},
                                     {"api_key", key},
                                     {"model", model},
                                     {"priority", priority},
                                     {"context_window", 32768},
                                     {"supports_vision", vision}});
    EXPECT_TRUE(r.json().value("ok", false)) << r.body;
    return r.json()["model"]["id"].get<std::string>();
  }

  void set_settings(const Json& patch) {
    auto r = q->post("/api/settings", patch);
    ASSERT_EQ(r.status, 200) << r.body;
  }

  std::string new_session(const std::string& mode = "auto", const std::string& title = "") {
    Json body = {{"project_id", project_id}, {"mode", mode}};
    if (!title.empty()) body["title"] = title;
    auto r = q->post("/api/sessions", body);
    return r.json()["session"]["id"].get<std::string>();
  }

  Json chat(const Json& body) { return q->post("/api/chat", body).json(); }

  std::string start(const std::string& sid, const std::string& text, const std::string& mode = "") {
    Json body = {{"session_id", sid}, {"text", text}};
    if (!mode.empty()) body["mode"] = mode;
    Json r = chat(body);
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r.value("run_id", "");
  }

  // Events of one run (their data carries its run_id), as {type, data}.
  std::vector<Json> run_events(const std::string& rid) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<Json> out;
    for (const Json& e : events)
      if (e.contains("data") && e["data"].is_object() && e["data"].value("run_id", "") == rid) out.push_back(e);
    return out;
  }
  std::vector<Json> of_type(const std::string& rid, const std::string& type) {
    std::vector<Json> out;
    for (const Json& e : run_events(rid))
      if (e["type"] == type) out.push_back(e["data"]);
    return out;
  }
  std::vector<std::string> types(const std::string& rid) {
    std::vector<std::string> out;
    for (const Json& e : run_events(rid)) out.push_back(e["type"].get<std::string>());
    return out;
  }

  // Waits for an event of the run matching `pred`; returns its data (null on time-out).
  Json wait_event(const std::string& rid, const std::string& type,
                  const std::function<bool(const Json&)>& pred = nullptr, double seconds = 10) {
    std::unique_lock<std::mutex> lk(mu);
    Json found;
    cv.wait_for(lk, std::chrono::duration<double>(seconds), [&] {
      for (const Json& e : events)
        if (e.value("type", "") == type && e.contains("data") && e["data"].is_object() &&
            e["data"].value("run_id", "") == rid && (!pred || pred(e["data"]))) {
          found = e["data"];
          return true;
        }
      return false;
    });
    return found;
  }
  Json wait_status(const std::string& rid, const std::string& status, double seconds = 10) {
    return wait_event(rid, "run_status", [&](const Json& d) { return d.value("status", "") == status; }, seconds);
  }

  std::vector<Json> messages(const std::string& sid) {
    return q->get("/api/sessions/" + sid + "/messages").json()["messages"].get<std::vector<Json>>();
  }
  Json session(const std::string& sid) { return q->get("/api/sessions/" + sid + "/messages").json()["session"]; }
  Json run_record(const std::string& rid) {
    Json runs = q->get("/api/runs").json()["runs"];
    for (const Json& r : runs)
      if (r["id"] == rid) return r;
    return nullptr;
  }
  Json approve(const std::string& approval_id, const std::string& decision = "allow") {
    return q->post("/api/approvals/" + approval_id, {{"decision", decision}}).json();
  }
};

}  // namespace qiva::test
