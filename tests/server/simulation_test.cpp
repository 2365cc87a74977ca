// A seeded simulation: three lanjian-cli devices on one account make random edits, deletes,
// restores, purges, resolves and syncs against a real lanjian-server through a proxy that
// spoils requests; then, faults off, they sync until nothing moves, and the account is
// checked whole. Every failure ends with the seed; LANJIAN_SIM_SEED=<seed> reruns that one.
// The same runs against two servers on one PostgreSQL, the proxy sending each request to the
// next server in turn as a load balancer would: nothing a server keeps to itself may matter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "device.h"
#include "fault_proxy.h"
#include "running_server.h"
#include "sqlite_rows.h"
#include "storage_fixture.h"
#include "support/temp_dir.h"

namespace lanjian::testing {
namespace {

constexpr int kDevices = 3;
constexpr int kSteps = 60;
constexpr int kQuietRounds = 5;

// One server on SQLite, or two on one PostgreSQL behind the proxy.
enum class Deployment { one_server, two_servers_on_postgresql };

struct Run {
  Deployment deployment;
  std::uint64_t seed;
};

// The first `count` fixed seeds, or the one chosen.
std::vector<Run> runs(Deployment deployment, std::uint64_t count) {
  if (const char* chosen = std::getenv("LANJIAN_SIM_SEED")) {
    return {Run{deployment, std::stoull(chosen)}};
  }
  std::vector<Run> fixed;
  for (std::uint64_t seed = 1; seed <= count; ++seed) fixed.push_back(Run{deployment, seed});
  return fixed;
}

bool live(const json& entry) {
  return entry["purged_at"].is_null();
}

// The entries of a snapshot by id, as the server's prompts are compared with them.
std::map<std::string, json> by_id(const json& entries) {
  std::map<std::string, json> found;
  for (const json& entry : entries) found[entry["id"]] = entry;
  return found;
}

class Simulation : public ::testing::TestWithParam<Run> {
 protected:
  Simulation() : seed_(GetParam().seed), random_(seed_) {}

  void SetUp() override {
    std::vector<int> ports;
    if (on_postgresql()) {
      if (!test_postgres()) GTEST_SKIP() << "runs inside tests/server/with-postgres";
      empty_postgres();
      const std::vector<std::string> options = {"--database", *test_postgres()};
      for (int at = 0; at < 2; ++at) {
        servers_.push_back(std::make_unique<RunningServer>(dir_.path() / "server", options,
                                                           /*adds_account=*/at == 0));
      }
    } else {
      servers_.push_back(std::make_unique<RunningServer>(dir_.path() / "server"));
    }
    for (const auto& server : servers_) ports.push_back(server->port());
    proxy_.emplace(ports, seed_);
    for (int at = 0; at < kDevices; ++at) {
      devices_.push_back(std::make_unique<Device>(device_dir(at), proxy_->url()));
      lanjian::testing::sign_in(*devices_.back(), *servers_[0], proxy_->url());
      snapshots_.push_back(devices_.back()->call("snapshot"));
    }
  }

  bool on_postgresql() const {
    return GetParam().deployment == Deployment::two_servers_on_postgresql;
  }

  std::filesystem::path device_dir(int at) const {
    return dir_.path() / ("device-" + std::to_string(at));
  }
  std::size_t pick(std::size_t count) { return random_() % count; }

  // One random step of a person on one device.
  void step() {
    const int at = static_cast<int>(pick(kDevices));
    // Ids are random; the bodies this test wrote are not, so a seed picks the same prompts again.
    std::vector<json> by_body = snapshots_[at]["entries"];
    std::stable_sort(by_body.begin(), by_body.end(),
                     [](const json& a, const json& b) { return a["body"] < b["body"]; });
    std::vector<json> entries, in_trash, copies;
    for (const json& entry : by_body) {
      if (!live(entry)) continue;
      entries.push_back(entry);
      if (!entry["deleted_at"].is_null()) in_trash.push_back(entry);
      if (!entry["conflict_of"].is_null()) copies.push_back(entry);
    }
    const auto any = [&](const std::vector<json>& among) { return among[pick(among.size())]; };
    const std::size_t roll = pick(100);
    if (roll < 12 || entries.empty()) return save(at, nullptr);
    if (roll < 37) return save(at, any(entries));
    if (roll < 45) return save(at, any(entries), true);
    if (roll < 55) return act(at, "delete", any(entries));
    if (roll < 62 && !in_trash.empty()) return act(at, "restore", any(in_trash));
    if (roll < 68) return act(at, "purge", any(entries));
    if (roll < 75 && !copies.empty()) return act(at, "resolve", any(copies));
    sync(at);
  }

  // A new prompt (`from` null) or an edit of `from`, with a body no other save has; an edit
  // may be made while the device syncs, so that answers come back for an older operation.
  void save(int at, json from, bool while_syncing = false) {
    const std::string body = "seed " + std::to_string(seed_) + " device " + std::to_string(at) +
                             " save " + std::to_string(++saves_);
    const bool is_new = from.is_null();
    json prompt = is_new ? json{{"id", ""},
                                {"tags", json::array()},
                                {"created_at", ""},
                                {"updated_at", ""},
                                {"deleted_at", nullptr}}
                         : from;
    prompt["title"] = "提示 " + std::to_string(saves_ % 7);
    prompt["body"] = body;
    if (pick(4) == 0) prompt["tags"] = json::array({"标签" + std::to_string(pick(3))});
    successors_[is_new ? "" : from["body"].get<std::string>()].push_back(body);
    saved_.push_back(body);
    if (while_syncing) {
      Device& device = *devices_[at];
      const int syncing = device.send({{"action", "sync"}});
      const json saved = device.answer(device.send({{"action", "save"}, {"payload", prompt}}));
      ASSERT_TRUE(saved.contains("result")) << saved.dump();
      device.answer(syncing);
      snapshots_[at] = device.call("snapshot");
      return note_operation(at, from["id"], true);
    }
    const auto before = by_id(snapshots_[at]["entries"]);
    const json after = devices_[at]->call("save", prompt);
    ASSERT_TRUE(after.is_object());
    snapshots_[at] = after;
    std::string id = is_new ? "" : from["id"].get<std::string>();
    for (const auto& [known, entry] : by_id(after["entries"])) {
      if (is_new && !before.contains(known)) id = known;
    }
    ASSERT_FALSE(id.empty()) << "the new prompt is not in the snapshot";
    if (is_new) created_.insert(id);
    note_operation(at, id);
  }

  void act(int at, const std::string& action, const json& entry) {
    // A purge erases the words on purpose: they count as kept by the person's choice.
    if (action == "purge") erased_.insert(entry["body"].get<std::string>());
    const json after = devices_[at]->call(action, {{"id", entry["id"]}});
    ASSERT_TRUE(after.is_object());
    snapshots_[at] = after;
    note_operation(at, entry["id"]);
  }

  // The operation the device now holds for `id`, as it will send it. A sync running beside
  // the change may have had it acknowledged already; such operations are only counted.
  void note_operation(int at, const std::string& id, bool maybe_sent = false) {
    const auto rows = sqlite_rows(device_dir(at) / "vault.sqlite3",
                                  "SELECT operation_id FROM entries WHERE id=?", {id});
    ASSERT_EQ(rows.size(), 1u) << id;
    if (maybe_sent && rows[0][0].empty()) {
      ++operations_unseen_;
      return;
    }
    ASSERT_FALSE(rows[0][0].empty()) << "no pending operation after a change of " << id;
    operations_.insert(rows[0][0]);
  }

  // A sync that may fail while faults are on; the device's state is read afresh either way.
  void sync(int at) {
    const json answer = devices_[at]->exchange({{"action", "sync"}}).back();
    snapshots_[at] = answer.contains("result") ? answer["result"] : devices_[at]->call("snapshot");
  }

  // The library as a pull from `server` answers it.
  json server_library(std::size_t server = 0) {
    if (session_.empty()) session_ = servers_[0]->session_for(RunningServer::kEmail);
    httplib::Client client = servers_[server]->client();
    const auto pulled = client.Get("/api/prompts/sync", {{"Authorization", "Bearer " + session_}});
    EXPECT_TRUE(pulled && pulled->status == 200);
    return pulled ? json::parse(pulled->body) : json();
  }

  // Rounds of syncs on every device until a round changes nothing anywhere.
  void quiet_syncs() {
    proxy_->set_faults(false);
    for (int round = 0; round < kQuietRounds; ++round) {
      bool moved = false;
      for (int at = 0; at < kDevices; ++at) {
        const json after = devices_[at]->call("sync");
        ASSERT_TRUE(after.is_object()) << "a sync without faults failed";
        EXPECT_EQ(after["status"], "synced");
        moved = moved || after["entries"] != snapshots_[at]["entries"];
        snapshots_[at] = after;
      }
      if (!moved) return;
    }
    FAIL() << "the devices still change after " << kQuietRounds << " rounds of quiet syncs";
  }

  void expect_devices_equal_server(const json& library) {
    for (int at = 0; at < kDevices; ++at) {
      SCOPED_TRACE("device " + std::to_string(at));
      const auto device = by_id(snapshots_[at]["entries"]);
      EXPECT_EQ(device.size(), library["changes"].size());
      for (const json& prompt : library["changes"]) {
        const auto found = device.find(prompt["id"]);
        if (found == device.end()) {
          ADD_FAILURE() << "missing on the device: " << prompt.dump();
          continue;
        }
        for (const auto& [key, value] : prompt.items()) {
          EXPECT_EQ(found->second[key], value) << key << " of " << prompt["id"];
        }
      }
    }
  }

  // Every body a device saved is on the server, or was taken further by a later save or a
  // purge made on a device that showed it.
  void expect_no_saved_version_lost(const json& library) {
    std::set<std::string> on_server;
    for (const json& prompt : library["changes"]) on_server.insert(prompt["body"]);
    std::map<std::string, bool> kept;
    const std::function<bool(const std::string&)> is_kept = [&](const std::string& body) {
      if (const auto known = kept.find(body); known != kept.end()) return known->second;
      kept[body] = false;  // a cycle cannot happen; this only ends the recursion
      bool found = on_server.contains(body) || erased_.contains(body);
      for (const std::string& next : successors_[body]) found = found || is_kept(next);
      return kept[body] = found;
    };
    for (const std::string& body : saved_) EXPECT_TRUE(is_kept(body)) << "lost: " << body;
  }

  // The server's own record of operations: each one a device made, each conflict copy made
  // by exactly one of them, no prompt that no device and no operation made.
  void expect_each_operation_applied_once(const json& library) {
    const std::string sql = "SELECT operation_id, acknowledgement FROM operations";
    const auto rows = on_postgresql() ? postgres_rows(sql)
                                      : sqlite_rows(dir_.path() / "server" / "server.sqlite3", sql);
    std::multiset<std::string> copies_made;
    int unknown = 0;
    for (const auto& row : rows) {
      if (!operations_.contains(row[0])) ++unknown;
      const json acknowledgement = json::parse(row[1]);
      if (acknowledgement.contains("conflict"))
        copies_made.insert(acknowledgement["conflict"]["id"]);
    }
    std::set<std::string> on_server;
    for (const json& prompt : library["changes"]) {
      const std::string id = prompt["id"];
      on_server.insert(id);
      if (created_.contains(id)) continue;
      EXPECT_EQ(copies_made.count(id), 1u)
          << "a prompt no single operation made: " << prompt.dump();
    }
    for (const std::string& id : created_) EXPECT_TRUE(on_server.contains(id)) << id;
    for (const std::string& id : copies_made) EXPECT_TRUE(on_server.contains(id)) << id;
  }

  const std::uint64_t seed_;
  std::mt19937_64 random_;
  TempDir dir_;
  std::vector<std::unique_ptr<RunningServer>> servers_;
  std::optional<FaultProxy> proxy_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<json> snapshots_;
  std::string session_;
  int saves_ = 0;
  int operations_unseen_ = 0;
  std::vector<std::string> saved_;
  std::map<std::string, std::vector<std::string>> successors_;
  std::set<std::string> erased_;
  std::set<std::string> created_;
  std::set<std::string> operations_;
};

TEST_P(Simulation, DevicesConvergeAndNothingIsLostOrAppliedTwice) {
  SCOPED_TRACE("seed " + std::to_string(seed_) + " (rerun: LANJIAN_SIM_SEED=" +
               std::to_string(seed_) + " server_tests --gtest_filter='*Simulation*')");
  proxy_->set_faults(true);
  for (int at = 0; at < kSteps && !HasFatalFailure(); ++at) step();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GE(proxy_->dealt().size(), 3u) << "too few kinds of fault were dealt";
  quiet_syncs();
  ASSERT_FALSE(HasFatalFailure());

  const json library = server_library();
  expect_devices_equal_server(library);
  expect_no_saved_version_lost(library);
  expect_each_operation_applied_once(library);

  // One more sync everywhere changes nothing, on the devices or on the server.
  for (int at = 0; at < kDevices; ++at) {
    EXPECT_EQ(devices_[at]->call("sync")["entries"], snapshots_[at]["entries"]) << at;
  }
  EXPECT_EQ(server_library(), library);
  for (std::size_t other = 1; other < servers_.size(); ++other) {
    EXPECT_EQ(server_library(other), library) << "a session made on one server works on all";
  }
  for (const int sent : proxy_->sent_to()) EXPECT_GT(sent, 0) << "every server took requests";
  for (auto& device : devices_) device->finish();
}

std::string run_name(const ::testing::TestParamInfo<Run>& run) {
  return "seed_" + std::to_string(run.param.seed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Simulation, ::testing::ValuesIn(runs(Deployment::one_server, 16)),
                         run_name);
INSTANTIATE_TEST_SUITE_P(TwoServers_postgresql, Simulation,
                         ::testing::ValuesIn(runs(Deployment::two_servers_on_postgresql, 16)),
                         run_name);

}  // namespace
}  // namespace lanjian::testing
