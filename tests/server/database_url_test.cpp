// The PostgreSQL password read from its own file and put into the connection URL: libpq must
// read back exactly the password the file holds, whatever characters it has.

#include "server/database_url.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "failure_text.h"
#include "server/commands.h"
#include "server/options.h"
#include "server/storage_fixture.h"
#include "support/temp_dir.h"

namespace lanjian::server {
namespace {

// What libpq reads as KEYWORD from the connection string.
std::optional<std::string> libpq_value(const std::string& conninfo, std::string_view keyword) {
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
      PQconninfoParse(conninfo.c_str(), &error), &PQconninfoFree);
  if (!options) {
    ADD_FAILURE() << "libpq refused " << conninfo << ": " << (error ? error : "");
    PQfreemem(error);
    return std::nullopt;
  }
  for (auto* option = options.get(); option->keyword; ++option) {
    if (keyword == option->keyword && option->val) return std::string(option->val);
  }
  return std::nullopt;
}

TEST(DatabaseUrl, LibpqReadsBackThePasswordAndKeepsTheRest) {
  struct Case {
    std::string url;
    std::string password;
  };
  const Case cases[] = {
      {"postgresql://lanjian@db.example/prompts", "plain"},
      {"postgresql://lanjian@db.example/prompts?sslmode=require", "with query"},
      {"postgres://lanjian@/prompts?host=/run/postgresql", "p@ss w/rd?&=#%+:"},
      {"postgresql://lanjian@db.example/prompts", "口令 ünïcode"},
  };
  for (const auto& each : cases) {
    const auto url = url_with_password(each.url, each.password);
    EXPECT_EQ(libpq_value(url, "password"), each.password) << url;
    EXPECT_EQ(libpq_value(url, "user"), "lanjian") << url;
    EXPECT_EQ(libpq_value(url, "dbname"), "prompts") << url;
  }
  EXPECT_EQ(libpq_value(url_with_password("postgresql://u@h/d?sslmode=require", "x"), "sslmode"),
            "require");
}

TEST(DatabaseUrl, PasswordFileGivesItsFirstLineAndRefusesNone) {
  testing::TempDir dir;
  const auto write = [&dir](const char* name, const std::string& text) {
    std::ofstream(dir.path() / name) << text;
    return dir.path() / name;
  };
  EXPECT_EQ(read_password_file(write("newline", "secret one\n")).value(), "secret one");
  EXPECT_EQ(read_password_file(write("bare", "secret")).value(), "secret");
  EXPECT_EQ(read_password_file(write("crlf", "secret\r\nignored\n")).value(), "secret");
  // An empty password would silently mean "no password": refused with the file's name.
  const auto empty = read_password_file(write("empty", "\n"));
  ASSERT_FALSE(empty);
  EXPECT_NE(describe(empty.error()).find("holds no password"), std::string::npos) << empty.error();
  const auto missing = read_password_file(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_NE(describe(missing.error()).find("missing"), std::string::npos) << missing.error();
}

TEST(DatabaseUrl, PasswordFileWithoutADatabaseIsRefused) {
  const std::string_view words[] = {"--database-password-file", "/nonexistent", "user", "list"};
  const auto options = parse_options(words);
  ASSERT_TRUE(options) << options.error();
  const auto storage = open_storage(*options);
  ASSERT_FALSE(storage);
  EXPECT_EQ(describe(storage.error()), "--database-password-file needs --database");
}

// The URL with its password parameter is one libpq connects with (the test cluster trusts
// every local user, so this shows the URL is whole, not that the password is checked).
TEST(DatabaseUrl, postgresqlConnectsWithThePasswordFromItsFile) {
  const auto url = testing::test_postgres();
  if (!url) GTEST_SKIP() << "runs inside tests/server/with-postgres";
  testing::TempDir dir;
  std::ofstream(dir.path() / "password") << "p@ss w/rd?&=#%\n";
  const std::string password_file = (dir.path() / "password").string();
  const std::string_view words[] = {"--database",  *url,   "--database-password-file",
                                    password_file, "user", "list"};
  const auto options = parse_options(words);
  ASSERT_TRUE(options) << options.error();
  const auto storage = open_storage(*options);
  EXPECT_TRUE(storage) << storage.error();
}

}  // namespace
}  // namespace lanjian::server
