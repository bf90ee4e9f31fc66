// The fake model server itself: scripted replies, recording, concurrency and
// a stop that ends stalls.
#include "fixtures/fake_model_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

namespace qiva::test {
namespace {

// Opens a new connection for each call, so calls from several threads share no client. The result
// is false when no response arrived, which callers must check before reading it. The limit of 5 s
// keeps a stuck server from blocking the test for good.
httplib::Result post(const FakeModelServer& s, const std::string& body) {
  httplib::Client c("127.0.0.1", s.port());
  c.set_read_timeout(5, 0);
  return c.Post("/v1/chat/completions", {{"Authorization", "Bearer k"}}, body, "application/json");
}

TEST(FakeModelServer, ServesQueueThenDefaultAndRecords) {
  FakeModelServer s;
  s.push(Reply::stream().content("Hi").finish("stop").done());
  s.push(Reply::http_error(429, R"({"error":"busy"})"));
  auto r1 = post(s, R"({"model":"m"})");
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 200);
  EXPECT_NE(r1->body.find(R"("content":"Hi")"), std::string::npos);
  EXPECT_NE(r1->body.find("data: [DONE]\n\n"), std::string::npos);
  // A body that is not JSON is still answered from the queue and recorded, with a null json
  // member.
  auto r2 = post(s, "not json");
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status, 429);
  EXPECT_EQ(r2->body, R"({"error":"busy"})");
  auto r3 = post(s, "{}");
  ASSERT_TRUE(r3);
  EXPECT_NE(r3->body.find(R"("content":"ok")"), std::string::npos);

  // A client can have its whole response before the server has recorded the end of the request, so
  // the end times are read only after this wait.
  ASSERT_TRUE(s.wait_for_ended(3, 5));
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  // The header was sent as Authorization and is looked up in lower case: names match regardless of
  // case.
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer k");
  EXPECT_EQ(reqs[0].json["model"], "m");
  EXPECT_TRUE(reqs[1].json.is_null());
  EXPECT_GE(reqs[0].ended, reqs[0].arrived);
}

TEST(FakeModelServer, ServesOverlappingRequestsConcurrently) {
  FakeModelServer s;
  // The delay of 0.3 s holds each reply open long enough for the other five requests to arrive.
  s.set_default(Reply::stream().delay(0.3).content("x").finish("stop").done());
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i) ts.emplace_back([&] { post(s, "{}"); });
  for (auto& t : ts) t.join();
  ASSERT_TRUE(s.wait_for_ended(6, 5));
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 6u);
  // Six requests overlapped if the last arrival lies before the first end. A server that took them
  // one by one would have its second arrival after the first end.
  double last_arrival = 0, first_end = 1e300;
  for (const auto& r : reqs) {
    last_arrival = std::max(last_arrival, r.arrived);
    first_end = std::min(first_end, r.ended);
  }
  EXPECT_LT(last_arrival, first_end);  // all were in flight at once
}

TEST(FakeModelServer, StallEndsWhenTheClientLeavesAndStopDoesNotHang) {
  FakeModelServer s;
  s.push(Reply::stream().content("a").stall());
  {
    httplib::Client c("127.0.0.1", s.port());
    // A read limit of 200 ms makes the client give up during the stall. Leaving the block then
    // destroys it and closes the connection, which is what the server must notice.
    c.set_read_timeout(0, 200000);
    auto r = c.Post("/v1/chat/completions", "{}", "application/json");
    EXPECT_FALSE(r);  // read time-out on the stall
  }
  EXPECT_TRUE(s.wait_for_ended(1, 3));
  EXPECT_EQ(s.active(), 0u);

  s.push(Reply::stream().stall());
  std::thread t([&] { post(s, "{}"); });
  // Counts the earlier request too, hence 2. Without this wait stop() could run before the stalled
  // request arrived, and nothing would be tested.
  ASSERT_TRUE(s.wait_for_requests(2, 3));
  auto t0 = std::chrono::steady_clock::now();
  s.stop();
  t.join();
  // The posting thread would give up by itself only after 5 s, so finishing within 3 s shows that
  // stop() ended the stall.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST(FakeModelServer, HttpFixtureFileBecomesStatusAndBody) {
  Reply r = Reply::from_file(std::string(QIVA_FIXTURES) + "/sse/ollama-http-404.http");
  EXPECT_EQ(r.status, 404);
  EXPECT_FALSE(r.streamed);
  EXPECT_NE(r.body.find("not found"), std::string::npos);
  // Only the start is compared, so a charset after the media type is allowed.
  EXPECT_EQ(r.content_type.rfind("application/json", 0), 0u);
}

}  // namespace
}  // namespace qiva::test
