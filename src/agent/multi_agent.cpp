// Multi-agent runs: the sub-agents of a plan, independents in parallel on a
// small pool and dependents one at a time with the earlier results, then a
// delivery note over all results.
//
// Sub-agents share the AgentRun: its tool context, model chain and cancel
// check are only read; used_model and reasoning_total are written under the
// run's lock (tool_loop, chat_with_fallback), the artifact log by its own.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "agent/agent_run.h"
#include "core/text.h"
#include "db/records.h"

namespace qiva::agent {
namespace {

// A fixed set of threads taking tasks in submission order. The destructor
// lets queued tasks finish and joins.
class SubAgentPool {
 public:
  explicit SubAgentPool(size_t threads) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~SubAgentPool() {
    {
      // Setting the flag under mu_ keeps a thread that has just tested the wait condition from
      // missing the wake-up and sleeping on, which would hang the join.
      std::lock_guard<std::mutex> g(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  SubAgentPool(const SubAgentPool&) = delete;
  SubAgentPool& operator=(const SubAgentPool&) = delete;

  std::future<Json> submit(std::function<Json()> fn) {
    // A packaged_task can only be moved, but std::function needs a copyable target, so the task is
    // held by a shared_ptr. An exception from fn lands in the future and does not end the pool
    // thread.
    auto task = std::make_shared<std::packaged_task<Json()>>(std::move(fn));
    std::future<Json> result = task->get_future();
    {
      std::lock_guard<std::mutex> g(mu_);
      tasks_.push_back([task] { (*task)(); });
    }
    cv_.notify_one();
    return result;
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [this] { return closing_ || !tasks_.empty(); });
        // The wait returns with an empty queue only when closing, so tasks still queued at that
        // time are run before the thread ends.
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs after the lock is released; otherwise the pool would execute one task at a time.
      task();
    }
  }

  // Guards tasks_ and closing_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

const char* const DELIVERY_PROMPT =
    "你是多智能体团队的汇总者。基于各成员结果，输出面向用户的最终交付说明：完成了什么、关键证据、仍存在的风险。"
    "不要重复冗长细节，禁止编造未出现的结果。";

std::string agent_name(const Json& agent, int index) {
  std::string name = str_of(agent, "name");
  // The shown number starts at 1 while the id starts at 0: agent-0 without a name is called Agent
  // 1.
  return name.empty() ? "Agent " + std::to_string(index + 1) : name;
}

}  // namespace

// Runs one sub-agent on a pool thread. Exceptions from its tool loop become a record with status
// error, so one failing agent does not end the others or the run.
Json AgentRun::worker(const Json& agent, int index, const std::string& goal) {
  std::string id = "agent-" + std::to_string(index);
  std::string name = agent_name(agent, index);
  std::string role = str_of(agent, "role");
  std::string task = str_of(agent, "task");
  emit("agent_status", Json{{"agent_id", id}, {"name", name}, {"status", "running"}, {"role", role}, {"progress", 0}});

  std::string output, status = "done";
  try {
    std::vector<Json> messages = {
        Json{{"role", "system"},
             {"content", system_prompt() + "\n\n你是多智能体团队中的「" + name + "」，职责：" + role +
                             "。只负责你的子任务，完成后给出简洁、可验证的结果，不要重复他人的工作。"}},
        Json{{"role", "user"}, {"content", "团队总目标：" + goal + "\n\n你的子任务：" + task}}};
    output = tool_loop(std::move(messages), id, name);
  } catch (const llm::LLMCancelled&) {
    // The status stays done here, with an empty output; run_multi notices the stop through its own
    // check.
    output.clear();  // a stop ends the sub-agent like its tool loop does
  } catch (const std::exception& e) {
    output = std::string("执行失败：") + e.what();
    status = "error";
  } catch (...) {
    output = "执行失败：未知错误";
    status = "error";
  }

  emit("agent_status", Json{{"agent_id", id},
                            {"name", name},
                            {"status", status},
                            {"role", role},
                            {"progress", 100},
                            {"output", text::cut(output, 4000)}});
  return Json{{"id", id}, {"name", name}, {"role", role}, {"task", task}, {"status", status}, {"output", output}};
}

std::optional<std::string> AgentRun::run_multi(const std::string& text, const Json& plan) {
  std::vector<Json> agents;
  // Entries that are not objects become empty ones, because value() below throws on other types.
  // Such an entry still runs, with a default name and an empty task.
  if (plan.is_object() && plan.contains("agents") && plan["agents"].is_array())
    for (const Json& a : plan["agents"]) agents.push_back(a.is_object() ? a : Json::object());

  std::vector<Json> independent, dependent;
  // Only whether depends_on is truthy counts, not which agents it names. Plan order is kept inside
  // each group, but the index given later can differ from the position in the plan.
  for (const Json& a : agents) (truthy(a.value("depends_on", Json())) ? dependent : independent).push_back(a);

  std::vector<Json> results;
  {
    // No agents still give one thread, three give three and six give four. The pool's destructor
    // joins at the end of this block, also when an exception leaves it, so no task outlives the
    // captured this.
    SubAgentPool pool(std::clamp<size_t>(agents.size(), 1, 4));
    std::vector<std::future<Json>> running;
    int index = 0;
    for (const Json& a : independent) {
      int i = index++;
      // The agent, index and text are captured by value, since the task runs later on another
      // thread while this loop moves on.
      running.push_back(pool.submit([this, a, i, text] { return worker(a, i, text); }));
    }
    // Collected in submission order, so results do not depend on which agent finishes first.
    for (auto& f : running) results.push_back(f.get());

    for (const Json& a : dependent) {
      std::vector<std::string> prior;
      // With independents A and B and dependents C and D, C is given the results of A and B, and D
      // those of A, B and C.
      for (const Json& r : results) prior.push_back("[" + str_of(r, "name") + "] " + str_of(r, "output"));
      Json given = a;
      given["task"] = str_of(a, "task") + "\n\n前置智能体结果：\n" + text::cut(text::join(prior, "\n\n"), 4000);
      int i = index++;
      // Waiting at once makes dependents run one after another, which the next one's prior results
      // rely on.
      results.push_back(pool.submit([this, given, i, text] { return worker(given, i, text); }).get());
    }
  }

  db::update_run(run_id, "", nullptr, Json(results));
  Json summary = Json::array();
  for (const Json& r : results)
    summary.push_back(Json{{"id", r["id"]}, {"name", r["name"]}, {"role", r["role"]}, {"status", r["status"]}});
  emit("agents_complete", Json{{"agents", summary}});

  std::vector<std::string> sections;
  for (const Json& r : results)
    sections.push_back("### " + str_of(r, "name") + "（" + str_of(r, "role") + "）\n" + str_of(r, "output"));
  std::string joined = text::join(sections, "\n\n");

  Json messages = Json::array({Json{{"role", "user"}, {"content", std::string(DELIVERY_PROMPT) + "\n\n" + text::cut(joined, 12000)}}});
  auto cancel = [this] { return stopped(); };
  // A stop gives an empty string before any model is asked for the note.
  if (stopped()) return std::string();
  for (const llm::LLMClient& client : clients) {
    try {
      std::string note = text::trim(client.complete(messages, 0.2, 1500, run_id, cancel));
      // A blank note counts as no answer, and the next model is tried.
      if (note.empty()) continue;
      return note + "\n\n---\n\n**智能体明细**\n\n" + text::cut(joined, 8000);
    } catch (const llm::LLMCancelled&) {
      return std::string();
    } catch (const std::exception& e) {
      emit("notice", Json{{"level", "silent"}, {"message", std::string("汇总模型失败：") + e.what()}});
    }
  }
  // Reached when there is no model or none gave a note; the agents' results are then delivered
  // uncut.
  return "## 多智能体汇总\n\n" + joined;
}

}  // namespace qiva::agent
