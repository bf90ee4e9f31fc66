// The event bus and the stream pump, without HTTP.
#include "server/bus.h"

#include <gtest/gtest.h>

#include <thread>

#include "server/event_stream.h"

using namespace qiva;
using namespace qiva::server;
using std::chrono::milliseconds;

namespace {
// Takes without waiting until nothing is queued, then parses every envelope. Parsing comes last,
// so the final empty take must leave got untouched.
std::vector<Json> drain(Subscriber& s) {
  std::vector<Envelope> got;
  std::vector<Json> out;
  while (s.take(got, milliseconds(0)) == Subscriber::Take::envelopes) {
  }
  for (const auto& e : got) out.push_back(Json::parse(*e));
  return out;
}
// t names the publishing thread and i counts its events, which lets the order test check each
// publisher separately.
void event_on(EventBus& bus, int t, int i) { bus.publish("seq", {{"t", t}, {"i", i}}); }
}  // namespace

TEST(EventBus, DropsBeforeStartAndAfterClose) {
  EventBus bus;
  auto sub = bus.subscribe();
  // The subscriber already exists, but the bus discards events until set_loop() has been called.
  bus.publish("early", {{"a", 1}});
  EXPECT_TRUE(drain(*sub).empty());
  bus.set_loop();
  bus.publish("on", {{"a", 2}});
  auto got = drain(*sub);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["type"], "on");
  EXPECT_EQ(got[0]["data"]["a"], 2);
  EXPECT_GT(got[0]["ts"].get<double>(), 1.7e9);
  bus.close();
  bus.publish("late");
  std::vector<Envelope> none;
  // A closed bus is reported as such, so a reader can tell the end from a quiet moment, and the
  // late event is not delivered.
  EXPECT_EQ(sub->take(none, milliseconds(0)), Subscriber::Take::closed);
  EXPECT_TRUE(none.empty());
}

TEST(EventBus, EnvelopeWithoutDataHasAnEmptyObject) {
  EventBus bus;
  bus.set_loop();
  auto sub = bus.subscribe();
  bus.publish("x");
  bus.publish("y", nullptr);
  auto got = drain(*sub);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["data"], Json::object());
  EXPECT_EQ(got[1]["data"], Json::object());
  // Position 1 is just behind the opening brace, so this also fixes the member order type, data,
  // ts.
  EXPECT_EQ(dump_json(got[0]).find("\"type\":\"x\",\"data\":{},\"ts\":"), 1u);
}

TEST(EventBus, FullQueueDropsForThatSubscriberOnly) {
  EventBus bus;
  bus.set_loop();
  auto slow = bus.subscribe();
  auto fast = bus.subscribe();
  size_t fast_seen = 0;
  for (int i = 0; i < 5000; ++i) {
    bus.publish("n", {{"i", i}});
    // Runs at i = 99, 199 and so on, so the fast queue never holds more than 100 envelopes.
    if (i % 100 == 99) fast_seen += drain(*fast).size();
  }
  fast_seen += drain(*fast).size();
  EXPECT_EQ(fast_seen, 5000u);
  // The slow queue is not read during the loop. It keeps the first 4000 events, 0 to 3999, and
  // drops the 1000 that follow: a full queue refuses new events and does not push out old ones.
  EXPECT_EQ(slow->queued(), SUBSCRIBER_CAPACITY);
  EXPECT_EQ(slow->dropped(), 1000u);
  auto kept = drain(*slow);
  EXPECT_EQ(kept.front()["data"]["i"], 0);
  EXPECT_EQ(kept.back()["data"]["i"], 3999);
}

TEST(EventBus, UnsubscribedQueueGetsNothing) {
  EventBus bus;
  bus.set_loop();
  auto a = bus.subscribe();
  auto b = bus.subscribe();
  EXPECT_EQ(bus.subscriber_count(), 2u);
  bus.unsubscribe(a);
  bus.unsubscribe(a);  // no effect
  EXPECT_EQ(bus.subscriber_count(), 1u);
  bus.publish("x");
  EXPECT_TRUE(drain(*a).empty());
  EXPECT_EQ(drain(*b).size(), 1u);
}

// Publishers on several threads while subscribers come and go: each
// publisher's envelopes arrive in order at every subscriber.
TEST(EventBus, KeepsOrderPerPublishingThread) {
  EventBus bus;
  bus.set_loop();
  const int threads = 4, per = 3000;
  auto sub1 = bus.subscribe();
  auto sub2 = bus.subscribe();
  std::atomic<bool> stop{false};
  std::vector<std::vector<Json>> seen(2);
  std::thread readers[2];
  std::shared_ptr<Subscriber> subs[2] = {sub1, sub2};
  for (int r = 0; r < 2; ++r) {
    readers[r] = std::thread([&, r] {
      std::vector<Envelope> got;
      // Continues after stop until the queue is empty, so envelopes published last are still read.
      while (!stop.load() || subs[r]->queued() > 0) {
        got.clear();
        if (subs[r]->take(got, milliseconds(5)) == Subscriber::Take::envelopes)
          for (const auto& e : got) seen[r].push_back(Json::parse(*e));
      }
    });
  }
  std::vector<std::thread> pubs;
  for (int t = 0; t < threads; ++t)
    pubs.emplace_back([&, t] {
      for (int i = 0; i < per; ++i) event_on(bus, t, i);
    });
  std::thread churn([&] {
    // Subscribes and leaves at once, changing the subscriber list while the other threads publish.
    for (int i = 0; i < 200; ++i) bus.unsubscribe(bus.subscribe());
  });
  for (auto& p : pubs) p.join();
  churn.join();
  // Set only after the publishers have been joined; set earlier, a reader could find its queue
  // empty and leave before the last events.
  stop.store(true);
  for (auto& r : readers) r.join();
  for (int r = 0; r < 2; ++r) {
    std::vector<int> next(threads, 0);
    for (const auto& e : seen[r]) {
      int t = e["data"]["t"], i = e["data"]["i"];
      // Gaps are allowed, since a full queue may drop events. After i = 5, next is 6: an 8 passes
      // and another 5 fails.
      EXPECT_GE(i, next[t]) << "out of order";
      next[t] = i + 1;
    }
    // All 4 * 3000 = 12000 events must be accounted for, either received or counted as dropped.
    EXPECT_EQ(seen[r].size() + subs[r]->dropped(), size_t(threads * per));
  }
}

TEST(EventStream, PreambleThenBatchedFramesThenEnd) {
  BUS.set_loop();
  EventStream s;
  std::vector<std::string> writes;
  auto write = [&](const std::string& t) {
    writes.push_back(t);
    return true;
  };
  bool alive = true;
  // The first pump writes only the preamble, in a single write.
  ASSERT_TRUE(s.pump(write, [&] { return alive; }));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].rfind("retry: 1500\n\ndata: {\"type\":\"hello\",\"data\":{\"ts\":", 0), 0u);
  EXPECT_EQ(writes[0].substr(writes[0].size() - 4), "}}\n\n");
  event("one", {{"n", 1}});
  event("two", {{"n", 2}});
  ASSERT_TRUE(s.pump(write, [&] { return alive; }));
  // Both queued events go out in one write, each as its own frame ended by a blank line.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].rfind("data: {\"type\":\"one\"", 0), 0u);
  EXPECT_NE(writes[1].find("\n\ndata: {\"type\":\"two\""), std::string::npos);
  alive = false;
  EXPECT_FALSE(s.pump(write, [&] { return alive; }));
  // A failed write ends the stream too.
  alive = true;
  event("three");
  EXPECT_FALSE(s.pump([](const std::string&) { return false; }, [&] { return alive; }));
}

TEST(EventStream, EndsWhenUnsubscribedByDestruction) {
  BUS.set_loop();
  // BUS is shared by the whole process, so the counts are compared with the starting value and not
  // with zero.
  size_t before = BUS.subscriber_count();
  {
    EventStream s;
    EXPECT_EQ(BUS.subscriber_count(), before + 1);
  }
  EXPECT_EQ(BUS.subscriber_count(), before);
}
