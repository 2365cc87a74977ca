// Importing another tool's file through the vault: the preview counts what the import then
// adds, duplicates of the library and of the file itself are left out, and a file refused
// anywhere changes nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "failure_text.h"
#include "import/read_other.h"

namespace lanjian::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ImportActionsTest : public AppFixture {
 protected:
  // Builds the import-other request; apply false asks only for a preview, true performs the
  // import.
  static std::string payload(std::string_view name, std::string_view text, bool apply) {
    return json{{"name", name}, {"text", text}, {"apply", apply}}.dump();
  }

  json call_json(const std::string& request) {
    Result<std::string> answer = call("import-other", request);
    EXPECT_TRUE(answer) << answer.error();
    // Yields null JSON on failure so the comparisons fail instead of parse throwing.
    return answer ? json::parse(*answer) : json();
  }

  std::vector<Entry> entries() {
    return with_store([](Store& store) {
      auto entries = store.load_entries("guest");
      if (!entries) throw std::runtime_error(describe(entries.error()));
      return *entries;
    });
  }

  std::set<std::string> titles() {
    std::set<std::string> seen;
    for (const Entry& entry : entries()) seen.insert(entry.prompt.title);
    return seen;
  }

  fs::path backups() { return dir.path() / "data" / "backups"; }
};

TEST_F(ImportActionsTest, ThePreviewCountsWhatTheImportAdds) {
  add_prompt("guest", "kept");  // body "body of kept"
  // Four data rows: one repeats the library's prompt, one repeats an earlier row of the file, and
  // the quoted tags field holds a comma.
  const std::string file =
      "title,body,tags,source\n"
      "kept,body of kept,x,web\n"         // the library has it
      "新的,写一首诗,\"诗, 中文\",web\n"  // new
      "新的,写一首诗,,web\n"              // the file's own duplicate
      "other,another body,,web\n";

  state->language = Language::en;
  // count is all four rows, duplicates are the library match plus the file's own repeat, and the
  // unmapped source column is reported as a problem.
  EXPECT_EQ(call_json(payload("mine.csv", file, false)), json::parse(R"({"count":4,"duplicates":2,
                             "problems":["The column “source” is not imported"]})"));
  EXPECT_EQ(titles(), std::set<std::string>{"kept"}) << "a preview writes nothing";
  EXPECT_FALSE(fs::exists(backups()));

  // Applying adds 4 rows minus 2 duplicates, that is 2 prompts, and splits the quoted tags on the
  // comma.
  EXPECT_EQ(call_json(payload("mine.csv", file, true)), json::parse(R"({"count":2})"));
  EXPECT_EQ(titles(), (std::set<std::string>{"kept", "新的", "other"}));
  for (const Entry& entry : entries()) {
    EXPECT_TRUE(entry.operation_id) << entry.prompt.title << " waits for the next sync";
    if (entry.prompt.title == "新的") {
      EXPECT_EQ(entry.prompt.tags, (std::vector<std::string>{"诗", "中文"}));
    }
  }
  EXPECT_TRUE(fs::exists(backups())) << "the library as it was is backed up first";

  EXPECT_EQ(call_json(payload("mine.csv", file, true)), json::parse(R"({"count":0})"))
      << "a second import of the same file adds nothing";
}

TEST_F(ImportActionsTest, ABadFileChangesNothing) {
  add_prompt("guest", "kept");
  std::string too_many = "body\n";
  // Rows 0 through 10,000 inclusive make 10,001 prompts, one over the limit.
  for (int at = 0; at <= 10'000; ++at) too_many += "prompt " + std::to_string(at) + "\n";
  const std::string long_body(50'001, 'x');

  const struct {
    std::string request;
    std::string error;
  } cases[] = {
      {payload("list.txt", "a", true),
       "无法识别 list.txt 的格式：请选择 .csv、.json、.yaml、.yml 或 .md 文件"},
      {payload("a.csv", "body\nfine\n\"open\n", true), "第 3 行开始的引号没有闭合"},
      {payload("a.csv", "title,body\nA,fine\nB,   \n", true),
       "第 3 行的提示词正文为空或超出限制（标题 200 字，正文 50,000 字，标签 20 个）"},
      {payload("a.csv", "body\nfine\n" + long_body + "\n", true),
       "第 3 行的提示词正文为空或超出限制（标题 200 字，正文 50,000 字，标签 20 个）"},
      {payload("a.json", R"([{"body":"fine"},{"body":""}])", true),
       "第 2 项的提示词正文为空、类型不对或超出限制"},
      {payload("a.csv", too_many, true), "文件中的提示词超过 10000 条"},
      {R"({"text":"body\nx\n","apply":true})", "invalid type for field `name`: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const Result<std::string> answer = call("import-other", c.request);
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(said(answer.error()), c.error);
  }
  // Every refused request, including the one refused for its missing name before any file is read,
  // left the library and the backup folder untouched.
  EXPECT_EQ(titles(), std::set<std::string>{"kept"});
  EXPECT_FALSE(fs::exists(backups()));
}

// Awkward words of every kind a file can trip over: Chinese, quotes, line breaks, commas,
// semicolons in tags, leading spaces.
Prompt awkward_prompt(int number) {
  Prompt prompt;
  const std::string n = std::to_string(number);
  // Multiples of 3 get a title with a quote and a comma, the rest a leading space; the body
  // carries a CRLF, quotes, a full-width semicolon and number % 7 trailing commas, so 6 gives six.
  prompt.title = number % 3 == 0 ? "标题 \"" + n + "\", 逗号" : " title " + n;
  prompt.body =
      "第一行 " + n + "\n\"quoted\", comma,\r\nlast line；" + std::string(number % 7, ',');
  if (number % 2 == 0) prompt.tags = {"中文", "a;b", "tag " + n};
  // Overrides the even-number tags, so 10 ends with {"solo"} as 5 does; odd numbers not divisible
  // by 5 keep no tags.
  if (number % 5 == 0) prompt.tags = {"solo"};
  return prompt;
}

TEST_F(ImportActionsTest, AnExportReadsBackWithoutLoss) {
  constexpr int kPrompts = 2'000;
  with_store([&](Store& store) {
    for (int at = 0; at < kPrompts; ++at) ASSERT_TRUE(store.save("guest", awkward_prompt(at)));
  });
  // A trashed prompt, which the export must leave out.
  const std::string trashed = add_prompt("guest", "in the trash");
  apply("guest", trashed, EntryAction::trash);
  const std::vector<Entry> library = entries();

  for (const std::string format : {"json", "csv"}) {
    SCOPED_TRACE(format);
    const fs::path file = dir.path() / ("library." + format);
    // The export's save dialog answers with this path.
    shell.queue_dialog_answer(file.string());
    ASSERT_TRUE(call("export", json{{"format", format}}.dump()));
    // The name proposed in the dialog ends with the format's extension.
    EXPECT_EQ(
        shell.proposed_names.back().substr(shell.proposed_names.back().size() - format.size()),
        format);
    const std::string text = read_file(file);

    const Result<ImportedFile> read = read_other_file(file.filename().string(), text);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->prompts.size(), static_cast<std::size_t>(kPrompts)) << "the trash stays out";
    // Exported prompts follow library order with trashed entries skipped, so `at` advances only
    // over live ones.
    std::size_t at = 0;
    for (const Entry& entry : library) {
      if (entry.prompt.deleted_at) continue;
      const ImportedPrompt& back = read->prompts.at(at++);
      EXPECT_EQ(back.title, entry.prompt.title);
      EXPECT_EQ(back.body, entry.prompt.body);
      EXPECT_EQ(back.tags, entry.prompt.tags);
    }
    // A preview of the exported text matches every prompt against the library and reports no
    // unimported column.
    EXPECT_EQ(call_json(payload(file.filename().string(), text, false)),
              (json{{"count", kPrompts}, {"duplicates", kPrompts}, {"problems", json::array()}}));
  }
}

}  // namespace
}  // namespace lanjian::testing
