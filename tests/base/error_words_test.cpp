#include "base/error_words.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <set>
#include <string>
#include <string_view>

namespace lanjian {
namespace {

// The names a Chinese text may spell in Latin letters: formats, file and field names, the
// environment variable, a hash's name.
const std::set<std::string, std::less<>> kNames = {
    "JSON",
    "ID",
    "HOME",
    "md",
    "txt",
    "restore",
    "json",
    "http",
    "BLAKE",
    "handle",
    "action",
    "held",
    "bin",
    "lanjian",
    "integrate",
    "sh",
    // The formats an import reads and the names of their columns and keys.
    "csv",
    "yaml",
    "yml",
    "YAML",
    "body",
    "prompt",
    "content",
    "matches",
    "trigger",
    "replace",
};

// The pattern with its parameters' marks taken out.
std::string unmarked(std::string_view pattern) {
  std::string text(pattern);
  for (const std::string_view mark : {"{cause}", "{sys}", "{errno}", "{2}", "{}"}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
      text.erase(at, mark.size());
    }
  }
  return text;
}

// A run of two or more Latin letters that is not one of the names: a sentence of English.
std::string english_in(std::string_view text) {
  std::string word;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool letter = i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]));
    if (letter) {
      word += text[i];
      continue;
    }
    if (word.size() >= 2 && !kNames.contains(word)) return word;
    word.clear();
  }
  return {};
}

// Chinese, Japanese and Korean text is the three-byte UTF-8 of U+2E80 on (with the full-width
// punctuation); the product's own name is the one allowed in English.
bool has_cjk(std::string text) {
  for (auto at = text.find("岚笺"); at != std::string::npos; at = text.find("岚笺")) {
    text.erase(at, std::string_view("岚笺").size());
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0xE2 && byte <= 0xEF && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (byte > 0xE2 || next >= 0xBA) return true;
    }
  }
  return false;
}

// A failure of `code` with every parameter its words may take, none of them words; a step's
// code around a cause.
Failure sample(ErrorCode code) {
  if (pattern(code, Language::en).find("{cause}") != std::string_view::npos) {
    return within(code, fail(ErrorCode::no_entry));
  }
  Failure failure = fail(code, "/7/8", "1.2.3");
  if (code == ErrorCode::database) failure.system_error = SQLITE_FULL;
  if (code == ErrorCode::file_system || code == ErrorCode::thread_refused) {
    failure.system_error = ENOSPC;
  }
  return failure;
}

TEST(ErrorWords, EveryCodeHasWordsInBothLanguagesEachInItsOwn) {
  ASSERT_GT(all_error_codes().size(), 100u);
  for (const ErrorCode code : all_error_codes()) {
    SCOPED_TRACE(static_cast<int>(code));
    const std::string_view zh = pattern(code, Language::zh);
    const std::string_view en = pattern(code, Language::en);
    ASSERT_FALSE(zh.empty());
    ASSERT_FALSE(en.empty());
    EXPECT_EQ(english_in(unmarked(zh)), "") << zh;
    EXPECT_FALSE(has_cjk(std::string(en))) << en;
    // The same parameters in both: a text never loses what the other shows.
    for (const std::string_view mark : {"{}", "{2}", "{sys}", "{cause}"}) {
      EXPECT_EQ(zh.find(mark) == std::string_view::npos, en.find(mark) == std::string_view::npos)
          << mark;
    }
    // Filled in, as a person reads them: each in its own language.
    const Failure failure = sample(code);
    const std::string chinese = words(failure, Language::zh);
    const std::string english = words(failure, Language::en);
    EXPECT_TRUE(has_cjk(chinese)) << chinese;
    EXPECT_EQ(english_in(chinese), "") << chinese;
    EXPECT_FALSE(has_cjk(english)) << english;
    EXPECT_NE(english_in(english), "") << english;
  }
}

TEST(ErrorWords, TheFixedTextsAreTheSystemsOwn) {
  EXPECT_EQ(words(fail(ErrorCode::no_entry), Language::zh), "找不到条目");
  EXPECT_EQ(words(fail(ErrorCode::no_entry), Language::en), "Entry not found");
  EXPECT_EQ(words(fail(ErrorCode::unknown_action), Language::zh), "未知操作");
  EXPECT_EQ(words(fail(ErrorCode::store_unavailable), Language::zh),
            "数据库暂不可用，请重新启动应用");
  EXPECT_EQ(words(fail(ErrorCode::not_restore_file), Language::zh),
            "请选择岚笺备份中的 restore.json");
}

TEST(ErrorWords, ParametersStepsAndSystemErrorsAreFilledIn) {
  const struct {
    const char* name;
    Failure failure;
    const char* zh;
    const char* en;
  } cases[] = {
      {"a path", fail(ErrorCode::linked_backup_folder, "/b"), "备份文件夹不能是符号链接：/b",
       "The backup folder cannot be a symbolic link: /b"},
      {"two versions", fail(ErrorCode::offer_not_newer, "0.9.0", "1.0.0"),
       "服务提供的版本 0.9.0 不比当前版本 1.0.0 新",
       "the version 0.9.0 the service offers is not newer than the current 1.0.0"},
      {"a full disk with its path", fail_system(ErrorCode::file_system, ENOSPC, "/b/x"),
       "磁盘已满：/b/x", "The disk is full: /b/x"},
      {"a system error alone", fail_system(ErrorCode::file_system, EIO, ""), "磁盘读写出错",
       "The disk failed to read or write"},
      {"an error we have no words for", fail_system(ErrorCode::file_system, EXDEV, "/b"),
       "系统错误 18：/b", "System error 18: /b"},
      {"a full disk under the database",
       fail_system(ErrorCode::database, SQLITE_FULL, "database or disk is full"),
       "磁盘已满，数据库无法写入", "The disk is full; the database cannot be written"},
      {"an extended SQLite code", fail_system(ErrorCode::database, SQLITE_IOERR_FSYNC, "x"),
       "数据库读写出错", "The database failed to read or write"},
      {"steps around a cause",
       within(ErrorCode::install_failed,
              within(ErrorCode::archive_unpack_failed,
                     fail_system(ErrorCode::file_system, ENOSPC, "/v/2"))),
       "安装更新失败：更新包无法解开：磁盘已满：/v/2",
       "Installing the update failed: The update package cannot be unpacked: The disk is full: "
       "/v/2"},
      {"the automatic backup's warning",
       within(ErrorCode::auto_backup_failed, fail_system(ErrorCode::file_system, EACCES, "/b")),
       "自动备份失败：没有权限：/b。请检查备份目录，或从设置手动备份。",
       "The automatic backup failed: Permission denied: /b. Please check the backup folder, or "
       "back up by hand from the settings."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(words(c.failure, Language::zh), c.zh);
    EXPECT_EQ(words(c.failure, Language::en), c.en);
  }
}

TEST(ErrorWords, TheLogGetsWhatTheWordsLeaveOut) {
  EXPECT_EQ(log_line(fail(ErrorCode::no_entry)), std::nullopt);
  EXPECT_EQ(log_line(fail(ErrorCode::linked_backup_folder, "/b")), std::nullopt)
      << "the words show the path";
  EXPECT_EQ(log_line(fail_system(ErrorCode::file_system, ENOSPC, "/b")),
            "The disk is full: /b (No space left on device)");
  EXPECT_EQ(log_line(fail_system(ErrorCode::database, SQLITE_FULL, "database or disk is full")),
            "The disk is full; the database cannot be written [database or disk is full] "
            "(database or disk is full)");
  EXPECT_EQ(log_line(fail(ErrorCode::network_timeout, "Timeout was reached")),
            "The server did not answer in time [Timeout was reached]");
  EXPECT_EQ(log_line(fail_text("curl_easy_init failed")), "curl_easy_init failed");
  EXPECT_EQ(words(fail_text("curl_easy_init failed"), Language::en),
            "Something unexpected failed; the log has the details");
}

}  // namespace
}  // namespace lanjian
