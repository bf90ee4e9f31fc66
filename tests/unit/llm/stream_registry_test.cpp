// Stopping a model call from another thread: the cancel check, the stream
// registry's hard shutdown, abort marks, and the line buffer.
#include "llm/stream_registry.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/temp_dir.h"
#include "unit/llm/llm_test_util.h"

namespace qiva::test {
namespace {

using llm::LLMCancelled;

// Run ids are unique per run; repeated tests must not meet an old abort mark.
std::string fresh_run_id(const std::string& base) {
  static std::atomic<int> n{0};
  return base + "-" + std::to_string(++n);
}

struct Outcome {
  std::string kind;  // "cancelled", "error", "ok"
  std::string text;
  double seconds_after_stop = 0;
};

// Runs chat on a thread, stops it with `stop` once the server has the
// request, and reports how the call ended and how long after the stop.
template <typename Stop>
Outcome stop_during(FakeModelServer& server, const llm::LLMClient& client, const std::string& run_id,
                    std::atomic<bool>& cancel, Stop stop, size_t wait_requests = 1) {
  std::promise<Outcome> done;
  std::chrono::steady_clock::time_point stopped_at, ended_at;
  std::thread t([&] {
    Outcome o;
    try {
      auto r = client.chat(LlmTest::user("hi"), Json::array(), {}, [&] { return cancel.load(); }, 0.4, 100, {}, {},
                           run_id);
      o.kind = "ok";
      o.text = r.content;
    } catch (const LLMCancelled& e) {
      o.kind = "cancelled";
      o.text = e.what();
    } catch (const llm::LLMError& e) {
      o.kind = "error";
      o.text = e.what();
    }
    ended_at = std::chrono::steady_clock::now();
    done.set_value(o);
  });
  EXPECT_TRUE(server.wait_for_requests(wait_requests, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the call is now idle in its read
  stopped_at = std::chrono::steady_clock::now();
  stop();
  auto fut = done.get_future();
  EXPECT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  t.join();
  Outcome o = fut.get();
  o.seconds_after_stop = std::chrono::duration<double>(ended_at - stopped_at).count();
  return o;
}

TEST_F(LlmTest, CancelCheckStopsStalledStream) {
  server.push(Reply::stream().content("partial").stall());
  std::atomic<bool> cancel{false};
  Outcome o = stop_during(server, client(), "", cancel, [&] { cancel = true; });
  EXPECT_EQ(o.kind, "cancelled");
  EXPECT_EQ(o.text, "已取消");
  EXPECT_LT(o.seconds_after_stop, 0.5);
  EXPECT_TRUE(server.wait_for_ended(1, 3));  // the connection was closed
}

TEST_F(LlmTest, CloseRunStreamsStopsStalledStreamAtOnce) {
  server.push(Reply::stream().content("partial").stall());
  std::atomic<bool> cancel{false};
  int closed = -1;
  std::string rid = fresh_run_id("run-stall");
  Outcome o = stop_during(server, client(), rid, cancel, [&] { closed = llm::close_run_streams(rid); });
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(o.kind, "cancelled");
  EXPECT_LT(o.seconds_after_stop, 0.5);
  EXPECT_TRUE(llm::was_aborted(rid));
  EXPECT_EQ(llm::close_run_streams(rid), 0);  // nothing left to close
  EXPECT_TRUE(server.wait_for_ended(1, 3));
}

TEST_F(LlmTest, StopDuringRetryWait) {
  llm::Tuning t = llm::tuning();
  t.retry_wait_unit = 5;  // long waits: only the stop can end them quickly
  t.retry_wait_max = 5;
  llm::set_tuning_for_tests(t);
  server.push(Reply::http_error(503, "busy"));
  std::atomic<bool> cancel{false};
  Outcome o = stop_during(server, client(), fresh_run_id("run-wait"), cancel, [&] { cancel = true; });
  EXPECT_EQ(o.kind, "cancelled");
  EXPECT_LT(o.seconds_after_stop, 0.5);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(LlmTest, StopWhileWaitingForTheAnswerHeaders) {
  server.push(Reply::stream().delay_headers(30).content("late"));
  std::atomic<bool> cancel{false};
  Outcome o = stop_during(server, client(), "", cancel, [&] { cancel = true; });
  EXPECT_EQ(o.kind, "cancelled");
  EXPECT_LT(o.seconds_after_stop, 0.5);
}

TEST(StreamRegistry, AbortMarksAndRegistration) {
  const std::string rid = fresh_run_id("run-nostream");
  EXPECT_EQ(llm::close_run_streams(""), 0);
  EXPECT_FALSE(llm::was_aborted(""));
  EXPECT_EQ(llm::close_run_streams(rid), 0);
  EXPECT_TRUE(llm::was_aborted(rid));

  FakeModelServer server;
  server.push(Reply::stream().stall());
  llm::HttpStreamRequest req;
  req.url = server.base_url() + "/chat/completions";
  auto resp = llm::HttpStream::open(req);
  ASSERT_EQ(resp->wait_status({}, 0.1), 200);
  llm::register_stream(rid, resp);
  EXPECT_FALSE(llm::was_aborted(rid));  // a new registration clears the mark
  llm::unregister_stream(rid);
  EXPECT_EQ(llm::close_run_streams(rid), 0);
  llm::register_stream("", resp);  // ignored
  EXPECT_EQ(llm::close_run_streams(""), 0);
  resp->close();
}

TEST_F(LlmTest, AbortedRunWithoutStreamStopsAtIdleCheck) {
  // The stop arrives between registration points: only the abort mark is set.
  server.push(Reply::stream().content("x").stall());
  std::atomic<bool> cancel{false};
  std::string rid = fresh_run_id("run-late");
  Outcome o = stop_during(server, client(), rid, cancel, [&] {
    llm::unregister_stream(rid);  // as if a sibling attempt had removed it
    EXPECT_EQ(llm::close_run_streams(rid), 0);
  });
  EXPECT_EQ(o.kind, "cancelled");
  EXPECT_LT(o.seconds_after_stop, 0.5);
}

TEST_F(LlmTest, ReaderWaitsForASlowConsumerInsteadOfDroppingLines) {
  llm::Tuning t = llm::tuning();
  t.line_buffer = 3;  // far fewer lines than the stream holds
  llm::set_tuning_for_tests(t);
  Reply r = Reply::stream();
  std::string want;
  for (int i = 0; i < 60; ++i) {
    r.content(std::to_string(i) + ",");
    want += std::to_string(i) + ",";
  }
  server.push(r.finish("stop").done());
  auto res = client().chat(user("hi"), Json::array(), [&](const std::string&) {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  });
  EXPECT_EQ(res.content, want);
  EXPECT_EQ(res.finish_reason, "stop");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(LlmTest, EndlessLineFailsTheReadInsteadOfGrowing) {
  llm::Tuning t = llm::tuning();
  t.max_line_bytes = 1000;
  llm::set_tuning_for_tests(t);
  server.push(Reply::stream().content("ok").raw("data: " + std::string(5000, 'x')).stall());
  std::string shown;
  try {
    client()._chat_once(user("hi"), Json::array(), [&](const std::string& p) { shown += p; }, {}, 0.4, 10, {}, "");
    FAIL();
  } catch (const llm::StreamReadError& e) {
    EXPECT_EQ(std::string(e.what()), "line longer than 1000 bytes");
  }
  EXPECT_EQ(shown, "ok");
}

TEST(StreamReader, ThreadIsNamed) {
  FakeModelServer server;
  server.push(Reply::stream().stall());
  llm::HttpStreamRequest req;
  req.url = server.base_url() + "/chat/completions";
  auto resp = llm::HttpStream::open(req);
  ASSERT_EQ(resp->wait_status({}, 0.1), 200);
  bool found = false;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = read_file(e.path() / "comm");
    if (comm == "qiva-stream\n") found = true;
  }
  EXPECT_TRUE(found);
  auto t0 = std::chrono::steady_clock::now();
  resp->close();
  EXPECT_LT(seconds_since(t0), 1.0);
}

}  // namespace
}  // namespace qiva::test
