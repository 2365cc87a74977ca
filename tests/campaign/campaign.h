#pragma once

// What the crash and fault campaigns share: lanjian-cli sessions on a data directory of
// their own, and the checks that every run ends with — the database is sound, every
// acknowledged save is in it, every backup folder is complete.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/process.h"

namespace lanjian::campaign {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Process;

// No Secret Service: the token stays in the database, which the checks read.
inline const std::string kNoSecretService =
    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/lanjian-campaign-bus";

inline json new_prompt(std::string_view title) {
  return {{"id", ""},         {"title", title},   {"body", "正文 " + std::string(title)},
          {"tags", {"战役"}}, {"created_at", ""}, {"updated_at", ""}};
}

inline std::string request(const json& id, std::string_view action, const json& payload = nullptr) {
  json line = {{"id", id}, {"action", action}};
  if (!payload.is_null()) line["payload"] = payload;
  return line.dump() + "\n";
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Cli {
  std::string program;
  std::string service_url;  // empty: the packaged one, which reaches nobody
  // Also runs the periodic sync task, whose thread is one more the system may refuse.
  bool periodic_sync = false;

  Process session(const fs::path& data_dir, std::vector<std::string> environment = {}) const {
    std::vector<std::string> args = {"--data-dir", data_dir.string()};
    if (!service_url.empty()) args.insert(args.end(), {"--service", service_url});
    if (periodic_sync) args.emplace_back("--periodic-sync");
    args.push_back("session");
    environment.push_back(kNoSecretService);
    return Process(program, args, environment);
  }
};

// Reads answers until the one for `id`; nothing when the session ends or goes silent.
inline std::optional<json> answer_to(Process& session, const json& id,
                                     std::vector<json>* lines = nullptr) {
  while (const auto line = session.read_line()) {
    json parsed = json::parse(*line, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    if (lines) lines->push_back(parsed);
    if (parsed.contains("id") && parsed["id"] == id) return parsed;
  }
  return std::nullopt;
}

// Fails the campaign's setup when a call went wrong.
inline void require(const std::optional<json>& answer, std::string_view what) {
  if (!answer || answer->contains("error")) {
    throw std::runtime_error(std::string(what) +
                             " failed: " + (answer ? answer->dump() : "no answer"));
  }
}

// Starts a sign-in in the session: the address of the sign-in page the login call opens.
inline std::string sign_in_page(Process& session) {
  session.write(request("login", "login"));
  std::vector<json> lines;
  require(answer_to(session, "login", &lines), "login");
  for (const json& line : lines) {
    if (line.value("event", "") == "open") return line["target"];
  }
  throw std::runtime_error("the login call opened no page");
}

// Hands the session the link the sign-in page sent the browser to, as the system would.
inline void open_link(Process& session, const std::string& link) {
  session.write(json({{"id", "link"}, {"open_url", link}}).dump() + "\n");
  require(answer_to(session, "link"), "sign-in link");
}

// One call in a session of its own, without faults: what the next user action would meet.
inline std::optional<json> call_once(const Cli& cli, const fs::path& data_dir,
                                     std::string_view action, const json& payload = nullptr) {
  Process session = cli.session(data_dir);
  session.write(request("once", action, payload));
  auto answer = answer_to(session, "once");
  session.finish();
  return answer;
}

// The failures a check found, empty when everything holds.
using Findings = std::vector<std::string>;

// The titles of every stored entry of every owner, trashed ones included.
inline std::optional<std::multiset<std::string>> stored_titles(const fs::path& database,
                                                               Findings& findings) {
  sqlite3* db = nullptr;
  std::multiset<std::string> titles;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    findings.push_back("database does not open: " + std::string(sqlite3_errmsg(db)));
    sqlite3_close(db);
    return std::nullopt;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* statement = nullptr;
  std::string integrity;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      integrity += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
  }
  sqlite3_finalize(statement);
  if (integrity != "ok") findings.push_back("integrity_check: " + integrity);
  if (sqlite3_prepare_v2(db, "SELECT data FROM entries", -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const json data = json::parse(
          reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), nullptr, false);
      if (data.is_object() && data.contains("title") && data["title"].is_string()) {
        titles.insert(data["title"].get<std::string>());
      }
    }
  } else {
    findings.push_back("entries unreadable: " + std::string(sqlite3_errmsg(db)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return titles;
}

inline void expect_titles(const fs::path& database, const std::set<std::string>& expected,
                          Findings& findings) {
  const auto titles = stored_titles(database, findings);
  if (!titles) return;
  for (const std::string& title : expected) {
    if (!titles->contains(title)) findings.push_back("acknowledged save lost: " + title);
  }
}

// The names this program gives backup folders: a day, or a moment to the nanosecond.
inline bool is_backup_name(const std::string& name) {
  static const std::regex form(R"(\d{4}-\d{2}-\d{2}(_\d{2}-\d{2}-\d{2}-\d{9})?)");
  return std::regex_match(name, form);
}

// A backup folder is complete when both files are there and the restore file is whole.
inline std::optional<std::string> incomplete_backup(const fs::path& folder) {
  if (!fs::is_regular_file(folder / "prompts.md")) return "no prompts.md";
  const json restore = json::parse(read_text(folder / "restore.json"), nullptr, false);
  if (restore.is_discarded() || !restore.is_object() ||
      restore.value("format", "") != "tavrin-vault" || !restore.contains("prompts") ||
      !restore["prompts"].is_array()) {
    return "restore.json missing or not whole";
  }
  return std::nullopt;
}

// Every folder under a backup root that carries a backup's name, across owners.
inline std::vector<fs::path> backup_folders(const fs::path& root) {
  std::vector<fs::path> folders;
  std::error_code error;
  for (const auto& owner : fs::directory_iterator(root, error)) {
    if (!owner.is_directory() || owner.is_symlink()) continue;
    for (const auto& folder : fs::directory_iterator(owner.path(), error)) {
      if (folder.is_directory() && is_backup_name(folder.path().filename().string())) {
        folders.push_back(folder.path());
      }
    }
  }
  return folders;
}

// An incomplete folder under a backup's name would count toward the 30 kept.
inline void expect_complete_backups(const fs::path& root, Findings& findings) {
  for (const fs::path& folder : backup_folders(root)) {
    if (const auto missing = incomplete_backup(folder)) {
      findings.push_back("incomplete backup folder " + folder.string() + ": " + *missing);
    }
  }
}

inline void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to.parent_path());
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

}  // namespace lanjian::campaign
