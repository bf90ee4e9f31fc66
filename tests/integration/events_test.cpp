// The event stream of the real service over HTTP: preamble, hello, fan-out
// to several clients, a stalled client, closed clients, pings, and open
// streams not holding up other requests.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/qiva_process.h"
#include "support/sse_client.h"

using namespace qiva;
using qiva::test::QivaProcess;
using qiva::test::SseClient;

// All tests of the suite share one service process, which saves a start for each but lets state
// carry over: a stream closed by one test may still be counted when the next begins. The short
// ping interval lets the ping test finish quickly.
class Events : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    proc_ = new QivaProcess(std::map<std::string, std::string>{{"QIVA_TEST_HOOKS", "1"}, {"QIVA_TEST_PING_SECONDS", "0.4"}});
  }
  static void TearDownTestSuite() {
    delete proc_;
    proc_ = nullptr;
  }
  static QivaProcess* proc_;
  QivaProcess& q() { return *proc_; }
  // Waits for the hello before returning, because events published before the subscription are not
  // replayed and tests publish right after this call. A failed wait is only recorded, since a
  // fatal assertion can't be used in a function that returns a value.
  std::unique_ptr<SseClient> connect() {
    auto c = std::make_unique<SseClient>(q().port(), q().token());
    EXPECT_TRUE(c->wait_hello(5));
    return c;
  }
  // Each call numbers its events from 0 in the "seq" field of their data, which the order checks
  // rely on. A fatal failure here leaves only this helper, and the calling test goes on.
  void publish(const std::string& kind, int count, const Json& data = Json::object()) {
    auto r = q().post("/api/test/publish", {{"kind", kind}, {"count", count}, {"data", data}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  size_t subscribers() { return q().get("/api/test/subscribers").json()["subscribers"].get<size_t>(); }
  // Waits until the service counts `n` subscribers.
  bool wait_subscribers(size_t n, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Asks again every 50 ms and needs an exact match, so a stream left open elsewhere makes the
    // wait fail.
    while (std::chrono::steady_clock::now() < until) {
      if (subscribers() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};
QivaProcess* Events::proc_ = nullptr;

TEST_F(Events, PreambleHelloAndHeaders) {
  ASSERT_TRUE(q().ready());
  auto c = connect();
  EXPECT_EQ(c->status(), 200);
  EXPECT_EQ(c->header("Content-Type").rfind("text/event-stream", 0), 0u) << c->header("Content-Type");
  EXPECT_EQ(c->header("Cache-Control"), "no-cache");
  EXPECT_EQ(c->header("X-Accel-Buffering"), "no");
  std::string raw = c->raw();
  ASSERT_EQ(raw.rfind("retry: 1500\n\ndata: {", 0), 0u) << raw;
  Json hello = c->events().at(0);
  EXPECT_EQ(hello["type"], "hello");
  // The hello carries its time inside "data", while published events have "ts" at the top level.
  EXPECT_FALSE(hello.contains("ts"));
  EXPECT_GT(hello["data"]["ts"].get<double>(), 1.7e9);
}

TEST_F(Events, StreamNeedsTheToken) {
  auto r = q().get("/api/events", {}, false);
  EXPECT_EQ(r.status, 401);
}

TEST_F(Events, OnlyEventsAfterSubscribingOneLineEach) {
  publish("early", 3);
  auto c = connect();
  publish("late", 2, {{"text", "多行\n文本"}});
  // Once both late events are in, an early one would have arrived too, so its absence means
  // something.
  ASSERT_TRUE(c->wait_count("late", 2, 5));
  EXPECT_TRUE(c->of_type("early").empty());
  auto late = c->of_type("late");
  EXPECT_EQ(late[0]["data"]["text"], "多行\n文本");
  EXPECT_GT(late[0]["ts"].get<double>(), 1.7e9);
  // Every data frame is a single line and non-ASCII text is written as is.
  std::string raw = c->raw();
  EXPECT_NE(raw.find("多行"), std::string::npos);
  size_t at = 0;
  // Walks frame by frame: each ends at a blank line, and the line break inside the text must
  // appear as a JSON escape, not as a raw newline.
  while ((at = raw.find("data: ", at)) != std::string::npos) {
    size_t end = raw.find("\n\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(raw.substr(at, end - at).find('\n'), std::string::npos);
    at = end;
  }
}

TEST_F(Events, SettingsChangeIsPublished) {
  auto c = connect();
  auto r = q().post("/api/settings", {{"theme", "dark"}});
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(c->wait_count("settings_changed", 1, 5));
  EXPECT_EQ(c->of_type("settings_changed")[0]["data"]["settings"]["theme"], "dark");
}

TEST_F(Events, TwoClientsReceiveEverythingAndClosingOneLeavesTheOther) {
  auto a = connect();
  auto b = connect();
  publish("fan", 500);
  ASSERT_TRUE(a->wait_count("fan", 500, 10));
  ASSERT_TRUE(b->wait_count("fan", 500, 10));
  a->close();
  publish("after", 200);
  ASSERT_TRUE(b->wait_count("after", 200, 10));
  auto after = b->of_type("after");
  // Sequence numbers 0 to 199 in order show that closing the other client neither dropped nor
  // reordered events.
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i]["data"]["seq"], i);
}

TEST_F(Events, StalledClientLosesEventsBeyondItsQueueWhileAnotherKeepsAll) {
  auto stalled = std::make_unique<SseClient>(q().port(), q().token(), nullptr, 8192);
  ASSERT_TRUE(stalled->wait_hello(5));
  auto reader = connect();
  stalled->pause();
  const int chunks = 10, per = 1000;
  // Ten chunks of 1000 events with 1000 characters of padding make over 10 MB, meant to overfill
  // the paused client's queue and sockets.
  const std::string pad(1000, 'x');
  for (int i = 0; i < chunks; ++i) {
    publish("bulk", per, {{"chunk", i}, {"pad", pad}});
    // Waiting for the reader after each chunk keeps its backlog to 1000 events, so it is not the
    // one that loses any.
    ASSERT_TRUE(reader->wait_count("bulk", size_t(per) * (i + 1), 20)) << "chunk " << i;
  }
  auto got = reader->of_type("bulk");
  ASSERT_EQ(got.size(), size_t(chunks * per));
  for (int i = 0; i < chunks * per; ++i) {
    // Event 3456, for example, must be chunk 3 with seq 456.
    ASSERT_EQ(got[i]["data"]["chunk"], i / per);
    ASSERT_EQ(got[i]["data"]["seq"], i % per);
  }
  stalled->resume();
  // Let the stalled client drain what is queued for it.
  for (size_t last = SIZE_MAX, now = 0; now != last;) {
    last = now;
    stalled->wait_until([] { return false; }, 0.3);
    now = stalled->of_type("bulk").size();
  }
  publish("marker", 1);
  ASSERT_TRUE(reader->wait_count("marker", 1, 5));
  // A stream whose socket stays full past the service's write time-out is
  // closed (the client reconnects); on a slow build that may happen here.
  // One that stayed open gets the marker, after what was queued for it: a
  // full queue and what the sockets held, but not everything.
  const bool stayed_open = stalled->wait_count("marker", 1, 5);
  size_t kept = stalled->of_type("bulk").size();
  if (stayed_open) EXPECT_GE(kept, 4000u);
  EXPECT_LT(kept, size_t(chunks * per));
}

TEST_F(Events, PingAfterSilence) {
  auto c = connect();
  EXPECT_TRUE(c->wait_pings(1, 5));
  // A line that starts with a colon is a comment in the event stream format, so clients ignore it.
  // The leading blank line shows that the ping does not cut into a frame.
  EXPECT_NE(c->raw().find("\n\n: ping\n\n"), std::string::npos);
}

TEST_F(Events, ClosedStreamsAreUnsubscribed) {
  // Streams of earlier tests must be gone first, or the counts below would be off.
  ASSERT_TRUE(wait_subscribers(0, 5));
  auto a = connect();
  auto b = connect();
  ASSERT_TRUE(wait_subscribers(2, 5));
  a.reset();
  EXPECT_TRUE(wait_subscribers(1, 5));
  b.reset();
  EXPECT_TRUE(wait_subscribers(0, 5));
}

TEST_F(Events, ManyOpenStreamsDoNotHoldUpOtherRequests) {
  std::vector<std::unique_ptr<SseClient>> streams;
  for (int i = 0; i < 24; ++i) streams.push_back(std::make_unique<SseClient>(q().port(), q().token()));
  for (auto& s : streams) ASSERT_TRUE(s->wait_hello(10));
  httplib::Client c = q().client();
  // A service held up by its open streams fails the request after 3 seconds instead of hanging the
  // test.
  c.set_read_timeout(3, 0);
  for (int i = 0; i < 5; ++i) {
    auto r = c.Get("/api/health", {{"X-Qiva-Token", q().token()}});
    ASSERT_TRUE(r) << "health request failed while streams are open";
    EXPECT_EQ(r->status, 200);
  }
  publish("wide", 10);
  for (auto& s : streams) EXPECT_TRUE(s->wait_count("wide", 10, 5));
}
