#pragma once

// One lanjian-cli device signed in to a real lanjian-server, making saves and syncs as a
// person and the page would, and keeping count of what the server acknowledged.
//
// A save is acknowledged when its prompt's row is no longer pending: only the service's
// answer to the row's latest operation clears `operation_id` (a pull never does, and an
// answer to an older operation leaves the newer one pending). So at a moment when the row
// carries no operation, the device's latest save of that prompt has been acknowledged:
// taken (the row holds that body), or met with a conflict (the row holds the server's
// version and a conflict copy of the prompt holds that body). The conflict is the protocol's
// answer when an operation the server applied went unanswered (the server was killed before
// its answer left) and the device edited the prompt again: the new operation replaces the
// unanswered one and is based on the revision before it.

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "campaign.h"
#include "server/running_server.h"
#include "server/sqlite_rows.h"

namespace lanjian::campaign {

// A device makes at most this many prompts and then only edits them.
inline constexpr std::size_t kPromptsPerDevice = 25;

// A prompt this device made: every body it saved, in order, and what the server has
// acknowledged of them (indices into `bodies`).
struct MadePrompt {
  std::vector<std::string> bodies;
  std::optional<std::size_t> taken;      // the latest save the server took
  std::set<std::size_t> kept_as_copies;  // saves acknowledged with a conflict copy
};

class AccountDevice {
 public:
  AccountDevice(const Cli& cli, const fs::path& data_dir, int number)
      : data_dir_(data_dir),
        name_("device " + std::to_string(number)),
        session_(cli.session(data_dir)) {}

  // Signs in through the server's own page and form, then syncs once.
  void sign_in(const testing::RunningServer& server) {
    const std::string page = sign_in_page(session_);
    const auto link = server.sign_in(page.substr(server.url().size()));
    if (!link) throw std::runtime_error(name_ + ": the sign-in form sent the browser nowhere");
    open_link(session_, *link);
    const json synced = sync();
    if (!synced.contains("result") || synced["result"]["owner"] == "guest") {
      throw std::runtime_error(name_ + " did not sign in: " + synced.dump());
    }
  }

  // Saves one to three prompts (new ones or edits of its own) and, most times, syncs beside
  // them: every call of the round is sent at once, so they run side by side.
  void work_round(std::mt19937_64& random, Findings& findings) {
    const std::set<std::string> pending = note_acknowledgements(findings);
    const bool with_sync = random() % 3 != 0;
    // An edit sent beside a sync that may acknowledge the prompt's pending change would carry
    // the revision from before that answer and come back as a conflict copy, a race of this
    // script's own making: a round with a sync edits only prompts with nothing pending.
    std::vector<std::string> editable;
    for (const auto& [id, prompt] : prompts_) {
      if (!with_sync || !pending.contains(id)) editable.push_back(id);
    }
    std::shuffle(editable.begin(), editable.end(), random);

    const std::size_t saves = 1 + random() % 3;
    const std::size_t sync_at = random() % (saves + 1);
    std::string lines;
    std::map<std::string, std::string> edited;  // request id -> prompt id
    std::map<std::string, std::string> bodies;  // request id -> body
    std::size_t made_now = 0;
    std::size_t sent = 0;
    for (std::size_t at = 0; at <= saves; ++at) {
      if (at == sync_at && with_sync) {
        lines += request(next_id("sync"), "sync");
        ++sent;
      }
      if (at == saves) break;
      const bool room = prompts_.size() + made_now < kPromptsPerDevice;
      if (!room && editable.empty()) continue;
      const std::string id = next_id("save");
      ++sent;
      if (editable.empty() || (room && random() % 3 == 0)) {
        ++made_now;
        const std::string title = name_ + " prompt " + std::to_string(++made_);
        json prompt = new_prompt(title);
        bodies[id] = prompt["body"];
        lines += request(id, "save", prompt);
        continue;
      }
      const std::string prompt_id = editable.back();
      editable.pop_back();
      json prompt = stored_prompt(prompt_id);
      prompt["body"] = prompt["title"].get<std::string>() + " 第" +
                       std::to_string(prompts_[prompt_id].bodies.size() + 1) + "版";
      edited[id] = prompt_id;
      bodies[id] = prompt["body"];
      lines += request(id, "save", prompt);
    }
    session_.write(lines);

    for (const auto& [id, answer] : answers(sent)) {
      if (id.starts_with("sync")) {
        ++sync_endings_[answer.contains("result") ? "synced"
                                                  : answer.value("error", answer.dump())];
        continue;
      }
      if (!answer.contains("result")) {
        findings.push_back(name_ + ": a save was refused: " + answer.dump());
        continue;
      }
      const auto target = edited.find(id);
      const std::string prompt_id =
          target != edited.end() ? target->second : answer["result"].value("saved_id", "");
      if (prompt_id.empty()) {
        findings.push_back(name_ + ": a new prompt's save named no prompt: " + answer.dump());
        continue;
      }
      prompts_[prompt_id].bodies.push_back(bodies.at(id));
    }
  }

  // Reads which of its prompts the server has acknowledged since the last look; the ids of
  // those still pending.
  std::set<std::string> note_acknowledgements(Findings& findings) {
    std::map<std::string, std::pair<json, bool>> rows;     // id -> prompt, pending
    std::set<std::pair<std::string, std::string>> copies;  // conflict_of, body
    for (const auto& row : testing::sqlite_rows(data_dir_ / "vault.sqlite3",
                                                "SELECT id, data, operation_id FROM entries")) {
      json prompt = json::parse(row[1], nullptr, false);
      if (!prompt.is_object()) {
        findings.push_back(name_ + " holds an unreadable row: " + row[1]);
        continue;
      }
      if (prompt["conflict_of"].is_string()) copies.emplace(prompt["conflict_of"], prompt["body"]);
      rows[row[0]] = {std::move(prompt), !row[2].empty()};
    }
    std::set<std::string> pending;
    for (auto& [id, made] : prompts_) {
      const auto row = rows.find(id);
      if (row == rows.end()) {
        findings.push_back(name_ + " no longer holds its prompt " + id);
        continue;
      }
      const auto& [stored, is_pending] = row->second;
      if (is_pending) {
        pending.insert(id);
        continue;
      }
      const std::size_t latest = made.bodies.size() - 1;
      if (made.taken == latest || made.kept_as_copies.contains(latest) ||
          lost_.contains(made.bodies[latest])) {
        continue;
      }
      ++acknowledgements_;
      if (stored["body"] == made.bodies[latest]) {
        made.taken = latest;
      } else if (copies.contains({id, made.bodies[latest]})) {
        made.kept_as_copies.insert(latest);
        ++kept_as_copies_;
      } else {
        lost_.insert(made.bodies[latest]);
        findings.push_back("acknowledged save lost: " + name_ + " saved \"" + made.bodies[latest] +
                           "\" (" + id + "); the acknowledgement left " + stored.dump() +
                           " and no conflict copy of it");
      }
    }
    return pending;
  }

  // The answer line to a sync call.
  json sync() {
    const std::string id = next_id("sync");
    session_.write(request(id, "sync"));
    const auto answer = answer_to(session_, id);
    if (!answer) throw std::runtime_error(name_ + " gave no answer to a sync");
    return *answer;
  }

  void finish() {
    const auto ended = session_.finish();
    if (ended.status != 0) {
      throw std::runtime_error(name_ + " ended with status " + std::to_string(ended.status) + ": " +
                               ended.err);
    }
  }

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::map<std::string, MadePrompt>& prompts() const { return prompts_; }
  [[nodiscard]] int acknowledgements() const { return acknowledgements_; }
  [[nodiscard]] int kept_as_copies() const { return kept_as_copies_; }
  // How the syncs of the working rounds ended: "synced" or the run's message, and how often.
  [[nodiscard]] const std::map<std::string, int>& sync_endings() const { return sync_endings_; }

 private:
  std::string next_id(const std::string& kind) { return kind + "-" + std::to_string(++calls_); }

  // The prompt as the device stores it now, revision included: what the page would edit.
  json stored_prompt(const std::string& id) const {
    const auto rows = testing::sqlite_rows(data_dir_ / "vault.sqlite3",
                                           "SELECT data FROM entries WHERE id=?", {id});
    if (rows.empty()) throw std::runtime_error(name_ + " cannot read its prompt " + id);
    return json::parse(rows[0][0]);
  }

  // The answers to the `count` calls just sent, by request id; events are dropped.
  std::map<std::string, json> answers(std::size_t count) {
    std::map<std::string, json> found;
    while (found.size() < count) {
      const auto line = session_.read_line();
      if (!line) throw std::runtime_error(name_ + " stopped answering");
      const json parsed = json::parse(*line, nullptr, false);
      if (parsed.is_object() && parsed.contains("id") && parsed["id"].is_string()) {
        found[parsed["id"]] = parsed;
      }
    }
    return found;
  }

  fs::path data_dir_;
  std::string name_;
  Process session_;
  std::map<std::string, MadePrompt> prompts_;
  std::set<std::string> lost_;  // acknowledged bodies already reported lost
  int calls_ = 0;
  int made_ = 0;
  int acknowledgements_ = 0;
  int kept_as_copies_ = 0;
  std::map<std::string, int> sync_endings_;
};

}  // namespace lanjian::campaign
