// Shared set-up of the model client tests: fast retry waits, a fake server
// and a client pointed at it.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fixtures/fake_model_server.h"
#include "llm/client.h"
#include "llm/tuning.h"

namespace qiva::test {

// Tests search error texts and log lines for exactly this value.
constexpr const char* TEST_KEY = "sk-test-secret-4242";

class LlmTest : public ::testing::Test {
 public:
  static Json user(const std::string& text) {
    return Json::array({Json{{"role", "user"}, {"content", text}}});
  }

 protected:
  // The tuning outlives a single test, so TearDown puts the defaults back. These waits keep
  // retries short, and the cap of 0.08 s lies above the longest one expected, 0.06 s.
  void SetUp() override {
    llm::Tuning t;
    t.retry_wait_unit = 0.02;
    t.retry_wait_max = 0.08;
    t.retry_poll = 0.01;
    llm::set_tuning_for_tests(t);
  }
  void TearDown() override { llm::set_tuning_for_tests(llm::Tuning()); }

  // The id model-1 keeps the client unofficial, so no stream_options are sent.
  llm::LLMClient client(const std::string& effort = "", std::vector<std::string> efforts = {}) const {
    return llm::LLMClient("Test", server.base_url(), TEST_KEY, "gpt-x", "model-1", 0, effort, false,
                          std::move(efforts));
  }
  // Each test gets its own fixture object, so the reply queue and the recorded requests start
  // empty.
  FakeModelServer server;
};

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace qiva::test
