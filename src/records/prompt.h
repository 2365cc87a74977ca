#pragma once

// The prompt as it travels through the system, and the entry that carries it in the store.
// Its fields are listed once, in `prompt_fields.h`; every form and comparison walks that list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lanjian {

// A member a newer version of the application wrote and this one does not know. It is kept
// with the prompt and written back unchanged, so that editing the prompt on an older device
// does not erase it.
struct UnknownMember {
  std::string name;
  std::string json;  // the value as compact JSON text, object keys sorted

  bool operator==(const UnknownMember&) const = default;
};

struct Prompt {
  std::string id;
  std::string title;
  std::string body;
  std::vector<std::string> tags;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_used_at;
  std::optional<std::string> deleted_at;
  std::optional<std::string> purged_at;
  std::optional<std::string> conflict_of;
  std::int64_t revision = 0;
  std::vector<UnknownMember> unknown;  // ascending by name, none named like a field

  bool operator==(const Prompt&) const = default;
};

struct Entry {
  Prompt prompt;
  std::optional<std::string> operation_id;  // present while the change waits for the service
  std::int64_t base_revision = 0;

  bool operator==(const Entry&) const = default;
};

}  // namespace lanjian
