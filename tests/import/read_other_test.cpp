// The readers of other tools' files: each format's good files become the prompts they hold,
// and each bad one is refused with words that name where it went wrong.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure_text.h"
#include "import/read_other.h"

namespace lanjian {
namespace {

using Tags = std::vector<std::string>;

// One prompt as the reader should give it; line is the 1-based line, or item number for JSON,
// where it began.
struct Expected {
  std::string title;
  std::string body;
  Tags tags;
  std::size_t line;
};

// A file expected to be read: its name picks the reader, prompts are compared in order, and
// problems are notices that do not stop the read, compared as their zh text.
struct Good {
  std::string name;
  std::string text;
  std::vector<Expected> prompts;
  std::vector<std::string> problems;  // in Chinese
};

void expect_read(const Good& c) {
  SCOPED_TRACE(c.name + ": " + c.text);
  const Result<ImportedFile> file = read_other_file(c.name, c.text);
  ASSERT_TRUE(file) << file.error();
  // Asserting the count first keeps the loop from indexing past the shorter list; each mismatch is
  // tagged with the prompt's index.
  ASSERT_EQ(file->prompts.size(), c.prompts.size());
  for (std::size_t at = 0; at < c.prompts.size(); ++at) {
    EXPECT_EQ(file->prompts[at].title, c.prompts[at].title) << at;
    EXPECT_EQ(file->prompts[at].body, c.prompts[at].body) << at;
    EXPECT_EQ(file->prompts[at].tags, c.prompts[at].tags) << at;
    EXPECT_EQ(file->prompts[at].line, c.prompts[at].line) << at;
  }
  std::vector<std::string> problems;
  for (const Failure& problem : file->problems) problems.push_back(zh(problem));
  EXPECT_EQ(problems, c.problems);
}

struct Bad {
  std::string name;
  std::string text;
  std::string error;  // as `said` gives it
};

void expect_refused(const Bad& c) {
  SCOPED_TRACE(c.name + ": " + c.text);
  const Result<ImportedFile> file = read_other_file(c.name, c.text);
  // The streamed message only runs when the read wrongly succeeded, so dereferencing file there is
  // valid and shows how many prompts came out.
  ASSERT_FALSE(file) << file->prompts.size() << " prompts read";
  EXPECT_EQ(said(file.error()), c.error);
}

TEST(ReadCsv, GoodFilesGiveTheirPromptsWithTheLinesTheyBeganOn) {
  // Each good case also lists, as problems, columns that will not be imported.
  const std::vector<Good> cases = {
      {"a.csv", "title,body,tags\nHello,Say hi,a; b\n", {{"Hello", "Say hi", {"a", "b"}, 2}}, {}},
      // Quoted fields hold separators, line breaks and doubled quotes; CRLF ends lines.
      {"a.csv",
       "title,body\r\n\"翻译, 中英\",\"第一行\r\n第二行 \"\"引号\"\"\"\r\nB,b\r\n",
       {{"翻译, 中英", "第一行\r\n第二行 \"引号\"", {}, 2}, {"B", "b", {}, 4}},
       {}},
      // The common names of other tools, in any case; a column not known is listed.
      {"prompts.CSV",
       "\xEF\xBB\xBF"
       "Act,Prompt,for_devs\nLinux Terminal,act as a terminal,TRUE\n",
       {{"Linux Terminal", "act as a terminal", {}, 2}},
       {"列“for_devs”不会导入"}},
      // Blank lines are skipped; tags split at commas when there are any, else semicolons.
      {"a.csv",
       "content,name,tags\n\nx,,\"a，b, c\"\n\ny,Y,one;two\n",
       {{"", "x", {"a", "b", "c"}, 3}, {"Y", "y", {"one", "two"}, 5}},
       {}},
      // Only the first column naming a part is read.
      {"a.csv", "body,prompt\nfirst,second\n", {{"", "first", {}, 2}}, {"列“prompt”不会导入"}},
  };
  for (const Good& c : cases) expect_read(c);
}

TEST(ReadCsv, BadFilesNameTheLine) {
  // Each error names the line where the offending record starts; a missing body column or a file
  // with no rows refuses the whole file.
  const std::vector<Bad> cases = {
      {"a.csv", "title,body\nA,\"never closed\nB,b\n", "第 2 行开始的引号没有闭合"},
      {"a.csv", "title,body\nA,say \"hi\"\n", "第 2 行：引号只能包住整个字段"},
      {"a.csv", "title,body\nA,\"quoted\" then more\n", "第 2 行：引号只能包住整个字段"},
      // The line counts the line breaks inside quoted fields before it.
      {"a.csv", "title,body\nA,\"one\ntwo\"\nB,b,extra\n", "第 4 行的字段数与表头（2 个）不同"},
      {"a.csv", "title,tags\nA,b\n", "找不到正文列：表头需要 body、prompt 或 content 之一"},
      {"a.csv", "", "文件中没有提示词"},
  };
  for (const Bad& c : cases) expect_refused(c);
}

TEST(ReadJson, AListOfObjectsWithTheSameNames) {
  // Tags may be an array or a semicolon string, a null field counts as absent, and an unknown key
  // such as created_at is dropped without a problem.
  const std::vector<Good> cases = {
      {"a.json",
       R"([{"title":"T","body":"B","tags":["x","y"],"created_at":"2026"},
           {"act":"A","prompt":"P","tags":"m; n"},
           {"name":null,"content":"C","tags":null}])",
       {{"T", "B", {"x", "y"}, 1}, {"A", "P", {"m", "n"}, 2}, {"", "C", {}, 3}},
       {}},
  };
  for (const Good& c : cases) expect_read(c);
}

TEST(ReadJson, BadFilesNameTheItem) {
  const std::vector<Bad> cases = {
      {"a.json", R"({"title":"T","body":"B"})", "应为提示词对象的数组"},
      {"a.json", R"([{"body":"B"}, "text"])", "第 2 项不是对象"},
      {"a.json", R"([{"body":"B","tags":[1]}])", "第 1 项的提示词正文为空、类型不对或超出限制"},
      {"a.json", R"([{"body":{"text":"B"}}])", "第 1 项的提示词正文为空、类型不对或超出限制"},
      {"a.json", "[]", "文件中没有提示词"},
  };
  for (const Bad& c : cases) expect_refused(c);
  // Malformed JSON is refused with the json_unreadable code, whose words come from the parser, so
  // only the code is checked.
  const Result<ImportedFile> broken = read_other_file("a.json", R"([{"body": "B",]])");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, ErrorCode::json_unreadable);
}

TEST(ReadYaml, MatchesBecomePromptsAndTheirVariablesOursWhereTheyMap) {
  // The four matches cover an echo variable inlined as its text, clipboard and date variables
  // renamed to ours by their format, a shell variable kept as text with a problem, and a form
  // whose bracketed fields become braced ones; a label, where given, is the title instead of the
  // trigger.
  const std::string file = R"yaml(matches:
  - trigger: ":sig"
    replace: "Best, {{who}}"
    vars:
      - name: who
        type: echo
        params:
          echo: Jon
  - triggers: [":cb", ":clip"]
    label: Quote the clipboard
    replace: "> {{clip}} ({{today}} {{now}})"
    vars:
      - name: clip
        type: clipboard
      - name: today
        type: date
        params:
          format: "%Y-%m-%d"
      - name: now
        type: date
        params:
          format: "%H:%M"
  - trigger: ":ip"
    replace: "My address: {{ip}}"
    vars:
      - name: ip
        type: shell
        params:
          cmd: "curl ifconfig.me"
  - trigger: ":greet"
    form: "Hello [[name]], about [[topic]]"
)yaml";
  // Each prompt's line is where its list item starts in the YAML: 2, 9, 23 and 30.
  expect_read({"base.yml",
               file,
               {{":sig", "Best, Jon", {}, 2},
                {"Quote the clipboard", "> {{clipboard}} ({{date}} {{time}})", {}, 9},
                {":ip", "My address: {{ip}}", {}, 23},
                {":greet", "Hello {{name}}, about {{topic}}", {}, 30}},
               {"变量 ip（shell）在这里没有对应，保留为文本"}});
}

TEST(ReadYaml, BadFilesNameTheLine) {
  // A match lacking replace is named by the line of its item; unreadable YAML by the line the
  // parser reports.
  const std::vector<Bad> cases = {
      {"a.yaml", "global_vars: []\n", "YAML 文件中没有 matches 列表"},
      {"a.yaml", "matches:\n  - trigger: a\n    replace: b\n  - trigger: c\n",
       "第 4 行的条目缺少 trigger 或 replace"},
      {"a.yaml", "matches:\n  - trigger: a\n    replace: b: c\n", "第 3 行的 YAML 无法读取"},
      {"a.yaml", "matches: []\n", "文件中没有提示词"},
  };
  for (const Bad& c : cases) expect_refused(c);
}

TEST(ReadMarkdown, FrontMatterElseTheFileName) {
  // Without a title in front matter the title is the file name less directory and extension, as 周报
  // and a show; the body loses its trailing newline, and CRLF endings and comma-separated tags are
  // accepted.
  const std::vector<Good> cases = {
      {"notes/周报.md",
       "写一份周报。\n\n- 进展\n",
       {{"周报", "写一份周报。\n\n- 进展", {}, 1}},
       {}},
      {"a.md",
       "---\ntitle: 翻译\ntags: [work, 中文]\n---\n\nTranslate this.\n",
       {{"翻译", "Translate this.", {"work", "中文"}, 1}},
       {}},
      {"a.markdown", "---\r\ntags: a, b\r\n---\r\nBody\r\n", {{"a", "Body", {"a", "b"}, 1}}, {}},
  };
  for (const Good& c : cases) expect_read(c);
}

TEST(ReadMarkdown, BadFrontMatterIsRefused) {
  // An unclosed block is named by the file; a YAML error inside it by its line counted in the
  // whole file.
  const std::vector<Bad> cases = {
      {"a.md", "---\ntitle: x\nBody\n", "a.md 开头的 --- 信息块没有结束"},
      {"a.md", "---\ntitle: x\ntags: [a\n---\nBody\n", "第 4 行的 YAML 无法读取"},
  };
  for (const Bad& c : cases) expect_refused(c);
}

// The extension alone chooses the reader: CSV text under .txt is refused, as is a name with no
// extension.
TEST(ReadOtherFile, TheNameChoosesTheReader) {
  expect_refused({"notes.txt", "title,body\nA,B\n",
                  "无法识别 notes.txt 的格式：请选择 .csv、.json、.yaml、.yml 或 .md 文件"});
  expect_refused({"noextension", "",
                  "无法识别 noextension 的格式：请选择 .csv、.json、.yaml、.yml 或 .md 文件"});
}

}  // namespace
}  // namespace lanjian
