// The system prompt of a run: the template with its placeholders, the model
// facts block and the block of installed extension skills. Plain inputs, so
// the text can be composed and checked without a run.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace qiva::agent {

// What the prompt tells the model about the model that answers.
struct ModelFacts {
  std::string name;       // display name
  std::string model;      // the name sent to the provider
  std::string model_id;   // id of the stored record
  std::string base_url;
  long long context_window = 0;
  std::string reasoning_effort;
  std::vector<std::string> reasoning_efforts;
  bool supports_vision = false;
};

struct PromptInputs {
  Json settings = Json::object();
  std::string root;
  std::string mode;
  std::string permission_level;
  std::optional<ModelFacts> model;  // absent: no model configured
  long long context_window = 0;
  bool supports_vision = false;
  std::string skills;  // skills_block of the enabled extensions
};

std::string compose_system_prompt(const PromptInputs& in);
std::string model_facts_block(const ModelFacts& m);
// "1,048,576" for 1048576.
std::string group_digits(long long n);
// The skills of the enabled extension records (`name`, `path`, `manifest` or
// `manifest_json`), or empty.
std::string skills_block(const std::vector<Json>& extensions);

}  // namespace qiva::agent
