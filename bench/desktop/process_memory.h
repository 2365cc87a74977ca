#pragma once

// The memory a process tree really costs: the proportional set size (shared pages split
// among their users) of a process and every descendant, such as WebKit's web and network
// processes; its private part; the libraries it maps.

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace lanjian::bench {

inline std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> parent_of;
  DIR* proc = opendir("/proc");
  if (!proc) return parent_of;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name may hold spaces and parentheses: the fields resume after the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parent_of[pid] = parent;
  }
  closedir(proc);
  return parent_of;
}

inline std::vector<pid_t> process_tree(pid_t root) {
  const auto parent_of = parents();
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parent_of) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// The sum of the named fields of a process's smaps_rollup, in KiB.
inline std::uint64_t rollup_kib(pid_t pid, const std::set<std::string>& fields) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string name;
  std::uint64_t total = 0;
  while (rollup >> name) {
    if (fields.count(name)) {
      std::uint64_t value = 0;
      rollup >> value;
      total += value;
    }
    rollup.ignore(4096, '\n');
  }
  return total;
}

inline std::uint64_t tree_rollup_kib(pid_t root, const std::set<std::string>& fields) {
  std::uint64_t total = 0;
  for (const pid_t pid : process_tree(root)) total += rollup_kib(pid, fields);
  return total;
}

inline std::uint64_t tree_pss_kib(pid_t root) {
  return tree_rollup_kib(root, {"Pss:"});
}

// The pages no other process maps: unlike PSS, this does not move when other programs on the
// machine map the same libraries (another WebKit application, say).
inline std::uint64_t tree_private_kib(pid_t root) {
  return tree_rollup_kib(root, {"Private_Clean:", "Private_Dirty:"});
}

// The shared libraries the process tree has mapped, by file name.
inline std::set<std::string> tree_libraries(pid_t root) {
  std::set<std::string> libraries;
  for (const pid_t pid : process_tree(root)) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
      const auto slash = line.rfind('/');
      if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
      libraries.insert(line.substr(slash + 1));
    }
  }
  return libraries;
}

}  // namespace lanjian::bench
