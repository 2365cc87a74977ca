// The list of a prompt's fields reaches every form, and a newer version's members survive
// every rewrite of a prompt.

#include <gtest/gtest.h>

#include <string>

#include "failure_text.h"
#include "records/records.h"
#include "support/field_variants.h"

namespace lanjian {
namespace {

using testing::every_field_set;
using testing::field_variants;

// Writes the prompt in its sorted form, with no envelope.
std::string sorted_text(const Prompt& prompt) {
  std::string text;
  JsonWriter writer(text);
  write_prompt_sorted(writer, prompt);
  return text;
}

// A failed read is recorded as a test failure and yields an empty Prompt, so the caller's
// comparison fails as well.
Prompt read_back(std::string_view text) {
  simdjson::dom::parser parser;
  auto read = read_prompt_text(parser, text);
  EXPECT_TRUE(read) << read.error() << " reading " << text;
  return read ? *read : Prompt{};
}

TEST(PromptFields, EachFieldReachesBothFormsTheComparisonsAndTheTombstone) {
  const Prompt base = every_field_set();
  Prompt base_emptied = base;
  clear_words(base_emptied);
  // Each variant changes the fields of one role; the change must show in both written forms,
  // survive reading back, and make same_in false only for that role.
  for (const auto& variant : field_variants(base)) {
    SCOPED_TRACE(variant.name);
    const Prompt& changed = variant.prompt;
    EXPECT_NE(prompt_text(changed), prompt_text(base));
    EXPECT_NE(sorted_text(changed), sorted_text(base));
    EXPECT_EQ(read_back(prompt_text(changed)), changed);
    EXPECT_EQ(read_back(sorted_text(changed)), changed);
    for (const FieldRole role :
         {FieldRole::identity, FieldRole::words, FieldRole::state, FieldRole::bookkeeping}) {
      EXPECT_EQ(same_in(role, changed, base), role != variant.role)
          << "role " << static_cast<int>(role);
    }
    Prompt emptied = changed;
    clear_words(emptied);
    // Clearing the words makes the tombstone; it matches the base's tombstone only when the
    // variant changed words alone, so every other role survives deletion.
    EXPECT_EQ(emptied == base_emptied, variant.role == FieldRole::words);
  }
}

// kSortedKeys must be strictly ascending, and its first name must sort above the empty string.
TEST(PromptFields, TheSortedFormOrdersFieldsAndEnvelopeByName) {
  std::string previous;
  for (const SortedKey& key : kSortedKeys) {
    EXPECT_LT(previous, key.name);
    previous = key.name;
  }
}

// A prompt as a newer version wrote it: every field, and a member this version does not know.
std::string newer_text(std::string_view name, std::string_view value) {
  // The unknown member comes last, after the six known fields.
  return R"({"id":"p1","title":"t","body":"b","tags":[],"created_at":"c","updated_at":"u",)" +
         ('"' + std::string(name) + "\":" + std::string(value)) + "}";
}

TEST(UnknownMembers, AreKeptWithTheirValuesAndWrittenBackInBothForms) {
  struct Case {
    const char* name;
    std::string member;
    std::string value;
    std::string kept;  // the value as written back
  };
  const Case cases[] = {
      {"text", "note", R"("岚\n\"引\"")", R"("岚\n\"引\"")"},
      {"object with its keys sorted", "style", R"({"b":1,"a":[true,null,{"d":2,"c":3}]})",
       R"({"a":[true,null,{"c":3,"d":2}],"b":1})"},
      {"negative integer", "rank", "-7", "-7"},
      {"fraction", "weight", "2.5", "2.5"},
      {"null", "colour", "null", "null"},
      {"sorted before every field", "aardvark", "true", "true"},
      {"sorted between fields", "pin", "false", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Prompt read = read_back(newer_text(c.member, c.value));
    // The member is kept by name with its value as JSON text; objects are rewritten with keys
    // sorted at every depth.
    ASSERT_EQ(read.unknown, (std::vector<UnknownMember>{{c.member, c.kept}}));

    const std::string compact = prompt_text(read);
    // The compact form ends with revision and then the unknown members; a prompt read without a
    // revision writes it as 0.
    EXPECT_TRUE(compact.ends_with(R"("revision":0,")" + c.member + "\":" + c.kept + "}"))
        << compact;
    const std::string sorted = sorted_text(read);
    EXPECT_NE(sorted.find('"' + c.member + "\":" + c.kept), std::string::npos) << sorted;
    for (const std::string& text : {compact, sorted}) {
      EXPECT_EQ(read_back(text), read) << text;
      // Reading either form and writing the compact form again gives the same bytes.
      EXPECT_EQ(prompt_text(read_back(text)), compact) << "written back byte for byte";
    }
  }
}

TEST(UnknownMembers, TakeTheirPlacesAmongTheSortedKeys) {
  Prompt p = read_back(newer_text("pin", "1"));
  // In the sorted form, pin falls between last_used_at and purged_at by name.
  EXPECT_NE(sorted_text(p).find(R"("last_used_at":null,"pin":1,"purged_at":null)"),
            std::string::npos)
      << sorted_text(p);
}

TEST(UnknownMembers, TheEnvelopeIsNeverTakenForOne) {
  Prompt p = every_field_set();
  const Entry entry{p, "op-1", 3};
  std::string pushed;
  JsonWriter writer(pushed);
  // The envelope members written for this entry are recognised on reading, so none of them land in
  // unknown.
  write_prompt_sorted(writer, p, &entry, true);
  EXPECT_TRUE(read_back(pushed).unknown.empty()) << pushed;
}

TEST(UnknownMembers, ARepeatedNameKeepsItsFirstValue) {
  const Prompt read =
      read_back(R"({"id":"p1","title":"t","body":"b","tags":[],"created_at":"c","updated_at":"u",)"
                R"("x":1,"x":2})");
  // A duplicated unknown name keeps its first value and drops the later one.
  EXPECT_EQ(read.unknown, (std::vector<UnknownMember>{{"x", "1"}}));
}

TEST(UnknownMembers, ATombstoneKeepsNone) {
  Prompt p = read_back(newer_text("note", R"("私密")"));
  clear_words(p);
  // Clearing the words also drops unknown members, so the tombstone carries none of their content.
  EXPECT_TRUE(p.unknown.empty());
}

TEST(UnknownMembers, TogetherTheyHaveALimit) {
  Prompt p = every_field_set();
  p.purged_at.reset();
  // 64 KiB of names and values together.
  p.unknown = {{"n", '"' + std::string(64 * 1024 - 3, 'x') + '"'}};
  EXPECT_TRUE(within_limits(p, TagCheck::characters));
  p.unknown[0].json.insert(1, "x");
  EXPECT_FALSE(within_limits(p, TagCheck::characters));
}

}  // namespace
}  // namespace lanjian
