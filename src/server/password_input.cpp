#include "server/password_input.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <istream>
#include <iterator>
#include <ostream>
#include <utility>

#include "base/file_system.h"

namespace lanjian::server {
namespace {

// The signals that end the command while it waits for the password: each puts the terminal
// back as it was before the command ends as the signal says.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal's settings to put back, for the signal handler (one hidden prompt at a time).
int hidden_terminal = -1;
termios shown_settings{};

extern "C" void show_typing_and_end(int signal_number) {
  ::tcsetattr(hidden_terminal, TCSANOW, &shown_settings);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// While alive, the terminal at `descriptor` does not show what is typed.
class HiddenTyping {
 public:
  [[nodiscard]] static Result<HiddenTyping> start(int descriptor) {
    termios settings{};
    if (::tcgetattr(descriptor, &settings) != 0) {
      return file_failure(errno, "standard input");
    }
    shown_settings = settings;
    hidden_terminal = descriptor;
    HiddenTyping hidden(descriptor);
    struct sigaction ending {};
    ending.sa_handler = show_typing_and_end;
    sigemptyset(&ending.sa_mask);
    for (std::size_t at = 0; at < std::size(kEndingSignals); ++at) {
      ::sigaction(kEndingSignals[at], &ending, &hidden.previous_[at]);
    }
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(descriptor, TCSAFLUSH, &settings) != 0) {
      return file_failure(errno, "standard input");
    }
    return hidden;
  }
  HiddenTyping(HiddenTyping&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {
    std::copy(std::begin(other.previous_), std::end(other.previous_), std::begin(previous_));
  }
  HiddenTyping& operator=(HiddenTyping&&) = delete;
  ~HiddenTyping() {
    if (descriptor_ < 0) return;
    ::tcsetattr(descriptor_, TCSANOW, &shown_settings);
    for (std::size_t at = 0; at < std::size(kEndingSignals); ++at) {
      ::sigaction(kEndingSignals[at], &previous_[at], nullptr);
    }
    hidden_terminal = -1;
  }

 private:
  explicit HiddenTyping(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;
  struct sigaction previous_[std::size(kEndingSignals)]{};
};

Result<std::string> first_line(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return fail_text("no password on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// One answer typed unseen; the Enter that ended it is not shown either, so the line ends here.
Result<std::string> ask(std::istream& in, int descriptor, std::ostream& questions,
                        const char* question) {
  // Hidden before the question shows, so nothing typed after it can be seen.
  TRY_ASSIGN(const HiddenTyping hidden, HiddenTyping::start(descriptor));
  questions << question << std::flush;
  auto answer = first_line(in);
  questions << std::endl;
  return answer;
}

}  // namespace

Result<std::string> read_new_password(std::istream& in, int descriptor, std::ostream& questions) {
  if (!::isatty(descriptor)) return first_line(in);
  TRY_ASSIGN(std::string password, ask(in, descriptor, questions, "New password: "));
  TRY_ASSIGN(const std::string again, ask(in, descriptor, questions, "The same again: "));
  if (again != password) return fail_text("the two passwords differ; nothing was changed");
  return password;
}

}  // namespace lanjian::server
