#pragma once

// The entry tests' store: a prompt seeded as the server once accepted it, with a local change
// pending against it, and reads of what a row holds afterwards.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "failure_text.h"
#include "store/store.h"
#include "store_fixture.h"

namespace lanjian::testing {

inline constexpr const char* kOldOperation = "op-old";
inline constexpr std::int64_t kBase = 5;
inline constexpr std::int64_t kRevision = 9;  // differs from kBase, so a mix-up of the two shows

inline bool is_uuid(const std::string& text) {
  static const std::regex form(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, form);
}

class EntryStoreTest : public StoreTest {
 protected:
  std::string stamp() const { return format_timestamp(clock_.now()); }

  Entry stored(std::string_view id, std::string_view owner = kGuest) {
    auto found = store().entry(owner, id);
    EXPECT_TRUE(found) << found.error();
    EXPECT_TRUE(found && *found) << "no row " << id;
    return found && *found ? **found : Entry{};
  }

  Prompt seed(
      std::string id, std::function<void(Prompt&)> shape = [](Prompt&) {}) {
    Prompt p = sample_prompt();
    p.id = std::move(id);
    p.created_at = "2025-01-01T00:00:00.000Z";
    p.updated_at = "2025-01-02T00:00:00.000Z";
    p.last_used_at = "2025-01-03T00:00:00.000Z";
    p.revision = kRevision;
    shape(p);
    EXPECT_TRUE(store().put(kGuest, p, std::string(kOldOperation), kBase));
    return p;
  }
};

}  // namespace lanjian::testing
