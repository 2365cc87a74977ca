/*
 * Tests read_restore_file, which turns a parsed JSON document into the list of prompts to restore.
 * The document must be an object whose format member matches the expected string exactly and whose
 * version is the integer 1. Any other document gets one fixed refusal message, while a bad prompts
 * member surfaces the prompt reader's own message. Members other than these are ignored, and the
 * list may hold at most ten thousand prompts.
 */
#include "store/restore_file.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <string>

namespace lanjian {
namespace {

constexpr const char* kPrompt =
    R"({"id":"a","title":"t","body":"b","tags":[],"created_at":"c","updated_at":"u"})";

// Every copy repeats the same id, so the cap is checked on the number of list items alone; 10000
// identical prompts all come back.
std::string file_with(int prompts) {
  std::string text = R"({"format":"tavrin-vault","version":1,"prompts":[)";
  for (int i = 0; i < prompts; ++i) {
    if (i > 0) text += ',';
    text += kPrompt;
  }
  return text + "]}";
}

Result<std::vector<Prompt>> read(const std::string& text) {
  // One parser is reused across calls. The returned element points into this parser's buffers, so
  // read_restore_file must finish with it before the next parse replaces them.
  static simdjson::dom::parser parser;
  simdjson::dom::element file;
  EXPECT_FALSE(parser.parse(text).get(file)) << text;
  return read_restore_file(file);
}

TEST(RestoreFile, ReadsThePromptsAndIgnoresOtherMembers) {
  auto prompts =
      read(R"({"created_at":"whenever","extra":[1],"format":"tavrin-vault","prompts":[)"
           R"({"id":"a","title":"t","body":"b","tags":["x"],"created_at":"c","updated_at":"u",)"
           R"("revision":5,"operation_id":"o"}],"version":1})");
  ASSERT_TRUE(prompts) << prompts.error();
  ASSERT_EQ(prompts->size(), 1u);
  EXPECT_EQ((*prompts)[0].tags, std::vector<std::string>{"x"});
  EXPECT_EQ((*prompts)[0].revision, 5);
}

TEST(RestoreFile, RefusesWhatIsNotARestoreFile) {
  // Version 1.0 and "1" are refused as well as 2, so the check is on an integer value of 1 and not
  // on a number or text that looks like one. The format comparison is case sensitive.
  for (const char* text : {
           R"({"format":"tavrin-vault","prompts":[]})",
           R"({"format":"tavrin-vault","version":1.0,"prompts":[]})",
           R"({"format":"tavrin-vault","version":"1","prompts":[]})",
           R"({"format":"tavrin-vault","version":2,"prompts":[]})",
           R"({"format":"Tavrin-vault","version":1,"prompts":[]})",
           R"({"version":1,"prompts":[]})",
           R"([1])",
       }) {
    SCOPED_TRACE(text);
    auto prompts = read(text);
    ASSERT_FALSE(prompts);
    EXPECT_EQ(said(prompts.error()), "请选择岚笺备份中的 restore.json");
  }
}

TEST(RestoreFile, ABadPromptListIsTheReadersMessage) {
  // A missing prompts member gets the same message as an object in its place, so its absence is
  // reported as a wrong type rather than as a missing field.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"format":"tavrin-vault","version":1})",
       "invalid type for field `prompts`: expected a list of prompts"},
      {R"({"format":"tavrin-vault","version":1,"prompts":{}})",
       "invalid type for field `prompts`: expected a list of prompts"},
      {R"({"format":"tavrin-vault","version":1,"prompts":[{"id":"a"}]})", "missing field `title`"},
      {R"({"format":"tavrin-vault","version":1,"prompts":[3]})",
       "invalid type: expected an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto prompts = read(c.text);
    ASSERT_FALSE(prompts);
    EXPECT_EQ(said(prompts.error()), c.message);
  }
}

TEST(RestoreFile, TakesAtMostTenThousandPrompts) {
  auto most = read(file_with(10'000));
  ASSERT_TRUE(most) << most.error();
  EXPECT_EQ(most->size(), 10'000u);

  auto too_many = read(file_with(10'001));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(said(too_many.error()), "备份条目过多");
}

}  // namespace
}  // namespace lanjian
