/*
 * Runs a version's integrate.sh as a child process with no input and both output streams going
 * into one pipe, keeps the tail of what it printed, and turns its exit into a result.
 * integrate_version spawns the script and closes its own write end; read_to_end drains the pipe,
 * and only then does wait_for reap the child. A nonzero status becomes a failure carrying the
 * trimmed output when there is any, else the status number.
 */
#include "updater/integration.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/descriptor.h"
#include "base/file_system.h"
#include "base/text.h"

extern char** environ;

namespace lanjian {
namespace {

namespace fs = std::filesystem;

// What a person needs of a failed script's output is its last words; a script that talks
// without end must not fill the memory.
constexpr std::size_t kOutputKept = 4096;

// Reads `descriptor` to its end, keeping the last kOutputKept bytes.
std::string read_to_end(int descriptor) {
  std::string kept;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    kept.append(buffer, static_cast<std::size_t>(got));
    // Trimming after each append holds the string to 4096 bytes: 4000 kept plus 200 read makes
    // 4200, and the first 104 are dropped.
    if (kept.size() > kOutputKept) kept.erase(0, kept.size() - kOutputKept);
  }
  return kept;
}

Result<int> wait_for(pid_t child, const fs::path& script) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return file_failure(errno, script);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by a signal reports 128 plus the signal number, the way a shell does, so signal
  // 9 becomes 137.
  return 128 + WTERMSIG(status);
}

}  // namespace

Result<void> integrate_version(const PortableInstallation& installation, std::string_view version) {
  const fs::path script = installation.root / std::string(version) / kIntegrationScript;
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return file_failure(errno, script);
  Descriptor reading(output[0]);
  Descriptor writing(output[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writing.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, writing.get(), 2);
  const std::string program = script.string();
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(writing.release());  // the child's copies alone keep the pipe open
  if (spawned != 0) return within(ErrorCode::integration_failed, file_failure(spawned, script));
  // The pipe is read before waiting, because a script that writes more than the pipe holds blocks
  // until it is read, and waiting first would then never return.
  const std::string said = read_to_end(reading.get());
  auto status = wait_for(child, script);
  if (!status) return within(ErrorCode::integration_failed, status.error());
  if (*status == 0) return {};
  const std::string_view reason = trim_white_space(said);
  return within(ErrorCode::integration_failed,
                reason.empty() ? fail(ErrorCode::integration_status, std::to_string(*status))
                               : fail(ErrorCode::integration_said, std::string(reason)));
}

}  // namespace lanjian
