#pragma once

// One lanjian-cli session: a device of the application, driven as the page drives it.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "running_server.h"
#include "shell/process.h"

namespace lanjian::testing {

using nlohmann::json;

class Device {
 public:
  Device(const std::filesystem::path& data_dir, const std::string& service)
      : process_(LANJIAN_CLI_PATH,
                 {"--data-dir", data_dir.string(), "--service", service, "session"},
                 // No Secret Service: the session token stays in the device's database.
                 {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/lanjian-test-bus"}) {}

  // Every line up to and including the answer to the request.
  std::vector<json> exchange(json request) {
    request["id"] = ++last_id_;
    process_.write_line(request.dump());
    std::vector<json> lines;
    while (const auto line = process_.read_line()) {
      lines.push_back(json::parse(*line));
      if (lines.back().contains("id") && lines.back()["id"] == last_id_) return lines;
    }
    ADD_FAILURE() << "no answer to " << request.dump();
    return lines;
  }

  // Sends a request without waiting for its answer; its id, for `answer`. Calls sent this way
  // run side by side, as the page's do.
  int send(json request) {
    request["id"] = ++last_id_;
    process_.write_line(request.dump());
    return last_id_;
  }

  // The answer line to the request `id` sent with `send`; answers to other requests read on
  // the way are kept for them, events are dropped.
  json answer(int id) {
    if (const auto kept = answers_.find(id); kept != answers_.end()) {
      json found = std::move(kept->second);
      answers_.erase(kept);
      return found;
    }
    while (const auto line = process_.read_line()) {
      json parsed = json::parse(*line);
      if (!parsed.contains("id") || !parsed["id"].is_number_integer()) continue;
      const int answered = parsed["id"];
      if (answered == id) return parsed;
      answers_[answered] = std::move(parsed);
    }
    ADD_FAILURE() << "no answer to request " << id;
    return nullptr;
  }

  // The result of an action; a failed action fails the test and gives null.
  json call(const std::string& action, const json& payload = nullptr) {
    json request = {{"action", action}};
    if (!payload.is_null()) request["payload"] = payload;
    const json answer = exchange(request).back();
    if (!answer.contains("result")) {
      ADD_FAILURE() << action << ": " << answer.dump();
      return nullptr;
    }
    return answer["result"];
  }

  // The error text of an action expected to fail.
  std::string failure(const std::string& action, const json& payload = nullptr) {
    json request = {{"action", action}};
    if (!payload.is_null()) request["payload"] = payload;
    const json answer = exchange(request).back();
    return answer.value("error", "");
  }

  // Starts a sign-in; the sign-in page's path and query the browser is sent to.
  std::string start_sign_in(const std::string& service) {
    for (const json& line : exchange({{"action", "login"}})) {
      if (line.value("event", "") == "open") {
        const std::string target = line["target"];
        EXPECT_TRUE(target.starts_with(service + "/login/?return=")) << target;
        return target.substr(service.size());
      }
    }
    ADD_FAILURE() << "the login action opened nothing";
    return {};
  }

  void open_url(const std::string& url) { exchange({{"open_url", url}}); }

  json save(const std::string& title, const std::string& body) {
    return call("save", {{"id", ""},
                         {"title", title},
                         {"body", body},
                         {"tags", json::array()},
                         {"created_at", ""},
                         {"updated_at", ""}});
  }

  void finish() {
    process_.close_input();
    const auto finished = process_.finish();
    EXPECT_EQ(finished.status, 0) << finished.err;
  }

 private:
  testing_support::Process process_;
  int last_id_ = 0;
  std::map<int, json> answers_;
};

// Signs `device` in to `server`'s account as a person would: the device opens the sign-in page
// under `service` (the server, or something in front of it), the form is filled in, the link
// it sends back is handed to the device.
inline void sign_in(Device& device, const RunningServer& server, const std::string& service) {
  const std::string page = device.start_sign_in(service);
  const auto link = server.sign_in(page);
  ASSERT_TRUE(link) << "the form did not send the browser on";
  device.open_url(*link);
  const json snapshot = device.call("snapshot");
  ASSERT_NE(snapshot["owner"], "guest") << snapshot["status"];
}

// The prompts a snapshot shows, by what a person sees of them.
inline std::vector<json> visible(const json& snapshot) {
  std::vector<json> prompts;
  for (const json& entry : snapshot["entries"]) {
    if (!entry["purged_at"].is_null()) continue;
    prompts.push_back({{"body", entry["body"]},
                       {"conflict_of", entry["conflict_of"]},
                       {"id", entry["id"]},
                       {"title", entry["title"]}});
  }
  return prompts;
}

}  // namespace lanjian::testing
