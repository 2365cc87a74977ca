#pragma once

// What the server's pull must hold once the devices have synced after a kill, each check
// adding what it finds: every acknowledged save, nothing else, and what every device holds.

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "account_device.h"
#include "campaign.h"

namespace lanjian::campaign {

// A pull's or a snapshot's prompts by id.
inline std::map<std::string, json> by_id(const json& prompts) {
  std::map<std::string, json> found;
  for (const json& prompt : prompts) found[prompt["id"]] = prompt;
  return found;
}

// The server holds the body it took last, or one its device saved later; and every body it
// answered with a conflict copy, in a copy of that prompt.
inline void expect_acknowledged_present(const std::string& device, const std::string& id,
                                        const MadePrompt& prompt,
                                        const std::map<std::string, json>& on_server,
                                        Findings& findings) {
  const auto lost = [&](std::size_t save, const std::string& held) {
    findings.push_back("acknowledged save lost: " + device + " saved \"" + prompt.bodies[save] +
                       "\" (" + id + "); the server holds " + held);
  };
  for (const std::size_t save : prompt.kept_as_copies) {
    const bool copied = std::any_of(on_server.begin(), on_server.end(), [&](const auto& held) {
      return held.second["conflict_of"] == id && held.second["body"] == prompt.bodies[save];
    });
    if (!copied) lost(save, "no conflict copy of it");
  }
  if (!prompt.taken) return;
  const auto found = on_server.find(id);
  if (found == on_server.end()) return lost(*prompt.taken, "no such prompt");
  const auto held = std::find(prompt.bodies.begin(), prompt.bodies.end(), found->second["body"]);
  if (held == prompt.bodies.end() ||
      static_cast<std::size_t>(held - prompt.bodies.begin()) < *prompt.taken) {
    lost(*prompt.taken, found->second["body"].dump());
  }
}

// Each prompt on the server is one a device made or a conflict copy of one, carrying a body
// its device saved; no saved body is held twice (an operation applied twice would).
inline void expect_only_what_devices_made(const std::map<std::string, const MadePrompt*>& made,
                                          const std::map<std::string, json>& on_server,
                                          Findings& findings) {
  std::set<std::string> bodies;
  for (const auto& [id, prompt] : on_server) {
    const json& copied = prompt["conflict_of"];
    const auto maker = made.find(copied.is_string() ? copied.get<std::string>() : id);
    const bool known =
        maker != made.end() && std::find(maker->second->bodies.begin(), maker->second->bodies.end(),
                                         prompt["body"]) != maker->second->bodies.end();
    if (!known) findings.push_back("a prompt no device made: " + prompt.dump());
    if (!bodies.insert(prompt["body"]).second) {
      findings.push_back("a body saved once is held twice: " + prompt.dump());
    }
  }
}

inline void expect_equal_to_server(const std::string& device,
                                   const std::map<std::string, json>& entries,
                                   const std::map<std::string, json>& on_server,
                                   Findings& findings) {
  for (const auto& [id, prompt] : on_server) {
    const auto found = entries.find(id);
    if (found == entries.end()) {
      findings.push_back(device + " lacks the server's " + prompt.dump());
      continue;
    }
    for (const auto& [key, value] : prompt.items()) {
      if (found->second[key] != value) {
        findings.push_back(device + " differs from the server in " + key + " of " + id + ": " +
                           found->second[key].dump() + " against " + value.dump());
      }
    }
  }
  for (const auto& [id, entry] : entries) {
    if (!on_server.contains(id))
      findings.push_back(device + " holds what the server lacks: " + entry.dump());
  }
}

}  // namespace lanjian::campaign
