// `lanjian-server user …` as an operator runs it: into a data folder not made yet, and with
// the password typed on a terminal (a pseudo-terminal here), where it must not show.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/process.h"
#include "support/temp_dir.h"

namespace lanjian::testing {
namespace {

// The word "unseen" appears only in this password. Finding it anywhere on the terminal means the
// typing was echoed.
constexpr const char* kPassword = "typed unseen 1234";

// Keeps only the permission bits (07777 drops the file-type bits), so a result compares directly
// with 0700. A failed stat is recorded as a test failure.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Runs `user list` on the folder and returns its standard output. A nonzero exit is recorded
// together with stderr.
std::string user_list(const std::filesystem::path& data_dir) {
  testing_support::Process listing(LANJIAN_SERVER_PATH,
                                   {"--data-dir", data_dir.string(), "user", "list"});
  const auto listed = listing.finish();
  EXPECT_EQ(listed.status, 0) << listed.err;
  return listed.out;
}

// None of the three folders above the database exists yet. The password goes in once, through a
// pipe.
TEST(UserCommands, AddMakesAMissingDataFolderForTheServiceAlone) {
  TempDir dir;
  const auto data_dir = dir.path() / "var" / "lib" / "lanjian-server";
  testing_support::Process adding(
      LANJIAN_SERVER_PATH, {"--data-dir", data_dir.string(), "user", "add", "first@example.com"});
  adding.write_line(kPassword);
  const auto added = adding.finish();
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "") << "nothing is asked when the password comes from a pipe";

  // It holds password and session hashes: every folder made for it, and the database, are
  // the service user's alone, whatever the umask.
  for (const auto& folder : {dir.path() / "var", dir.path() / "var" / "lib", data_dir}) {
    // Checks each created folder, not just the last one.
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(mode_of(data_dir / "server.sqlite3"), 0600u);
  EXPECT_NE(user_list(data_dir).find("first@example.com"), std::string::npos);
}

// A pseudo-terminal whose other end the test holds: what the command writes to it, echoes of
// typing included, is read from `main_`.
class Terminal {
 public:
  // Opens the pseudo-terminal's main end, grants and unlocks it, then opens the side that ptsname
  // names. O_NOCTTY keeps either end from becoming the test process's controlling terminal.
  Terminal() {
    main_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (main_ < 0 || ::grantpt(main_) != 0 || ::unlockpt(main_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    side_ = ::open(::ptsname(main_), O_RDWR | O_NOCTTY);
    if (side_ < 0) throw std::runtime_error("no pseudo-terminal side");
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  // Kills and reaps a child that is still running, so no server outlives the test. finish() sets
  // child_ to -1 so that an ended child is not signalled.
  ~Terminal() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    ::close(side_);
    ::close(main_);
  }

  // Starts lanjian-server with `args`, its three standard streams on the terminal.
  void start(const std::vector<std::string>& args) {
    // argv points into `words`, so `words` must live until posix_spawn returns. The array ends
    // with the nullptr that posix_spawn requires.
    std::vector<std::string> words = {LANJIAN_SERVER_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the side becomes stdin, stdout and stderr. The test keeps its own copy open.
    for (int stream : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, side_, stream);
    const int spawned = ::posix_spawn(&child_, argv[0], &actions, nullptr, argv.data(), ::environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start lanjian-server");
  }

  // Reads what the terminal shows until `text` appears (true) or nothing more comes for a
  // while (false).
  bool wait_for(const std::string& text) {
    // Gives up after 20 seconds overall, or after one second passes with no output.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown_.find(text, looked_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !read_some(1000)) return false;
    }
    // Moves past the match, so the next wait_for sees only later output. For example, after "New
    // password: " is found, the search for "The same again: " starts beyond it.
    looked_ = shown_.find(text, looked_) + text.size();
    return true;
  }

  // Bytes written to the main end arrive as keystrokes. When ECHO is on, the terminal also sends
  // them back to the main end.
  void type(const std::string& text) const {
    ASSERT_EQ(::write(main_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Waits for the command to end; its exit status (128 + signal when a signal ended it).
  int finish() {
    // After reaping the child, reads again in 200 ms steps until nothing more comes, so shown_
    // holds the final messages. A signal gives 128 + its number; SIGINT (2) gives 130.
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    while (read_some(200)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void signal(int number) const { ::kill(child_, number); }

  // Terminal settings belong to the terminal, not the process. Read from side_, they show whether
  // the command left echo on after it ended.
  [[nodiscard]] bool shows_typing() const {
    termios settings{};
    EXPECT_EQ(::tcgetattr(side_, &settings), 0);
    return (settings.c_lflag & ECHO) != 0;
  }
  [[nodiscard]] const std::string& shown() const { return shown_; }

 private:
  // Returns false on a timeout, a poll error, or a read of zero bytes or fewer. Otherwise it
  // appends what was read to shown_.
  bool read_some(int timeout_ms) {
    pollfd ready{main_, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(main_, buffer, sizeof buffer);
    if (got <= 0) return false;
    shown_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  // The test's end: all output is read from it and keystrokes are written to it.
  int main_ = -1;
  // The child's end. The test keeps it open so its settings can still be read after the child
  // exits.
  int side_ = -1;
  pid_t child_ = -1;
  std::string shown_;
  // Offset in shown_ just past the last text that wait_for matched.
  std::size_t looked_ = 0;
};

TEST(UserCommands, APasswordTypedOnATerminalIsNotShownAndIsAskedTwice) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::string again;  // the second answer
    int status;
    const char* error;  // on the terminal, when refused
  };
  // The cases run in order on one data folder. The first add succeeds, the typo is refused with
  // status 1 and no account, and passwd then changes the first account.
  const Case cases[] = {
      {"add", {"user", "add", "typed@example.com"}, kPassword, 0, nullptr},
      {"add with a typo the second time",
       {"user", "add", "typo@example.com"},
       std::string(kPassword) + "5",
       1,
       "the two passwords differ"},
      {"passwd", {"user", "passwd", "typed@example.com"}, kPassword, 0, nullptr},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal terminal;
    std::vector<std::string> args = {"--data-dir", dir.path().string()};
    args.insert(args.end(), c.command.begin(), c.command.end());
    terminal.start(args);
    ASSERT_TRUE(terminal.wait_for("New password: ")) << terminal.shown();
    terminal.type(std::string(kPassword) + "\n");
    ASSERT_TRUE(terminal.wait_for("The same again: ")) << terminal.shown();
    terminal.type(c.again + "\n");
    EXPECT_EQ(terminal.finish(), c.status) << terminal.shown();

    // Echo of either answer would put "unseen" on the terminal.
    EXPECT_EQ(terminal.shown().find("unseen"), std::string::npos) << terminal.shown();
    EXPECT_TRUE(terminal.shows_typing()) << "the terminal is left as it was";
    if (c.error) {
      EXPECT_NE(terminal.shown().find(c.error), std::string::npos);
    }
  }
  const std::string accounts = user_list(dir.path());
  EXPECT_NE(accounts.find("typed@example.com"), std::string::npos);
  EXPECT_EQ(accounts.find("typo@example.com"), std::string::npos);
}

TEST(UserCommands, AStopWhileThePasswordIsTypedLeavesTheTerminalShowingTyping) {
  // Each signal gets a fresh folder and terminal. The command must end as killed by that signal
  // (SIGTERM, 15, gives 143), echo must be back on, and no account may exist, so the listing is
  // empty.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    Terminal terminal;
    terminal.start({"--data-dir", dir.path().string(), "user", "add", "stop@example.com"});
    ASSERT_TRUE(terminal.wait_for("New password: ")) << terminal.shown();
    EXPECT_FALSE(terminal.shows_typing()) << "hidden while the password is asked for";
    terminal.signal(signal_number);
    EXPECT_EQ(terminal.finish(), 128 + signal_number) << "ended as the signal says";
    EXPECT_TRUE(terminal.shows_typing());
    EXPECT_EQ(user_list(dir.path()), "");
  }
}

}  // namespace
}  // namespace lanjian::testing
