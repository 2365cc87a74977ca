// lanjian-server: the account service the application signs in to and syncs with.

#include <unistd.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "base/error_words.h"
#include "base/standard_options.h"
#include "bundle_config.h"
#include "server/commands.h"
#include "server/options.h"
#include "server/secrets.h"

namespace {

using namespace lanjian::server;

// Exit status for a bad command line. Failures while running return 1.
constexpr int kInvocationError = 2;

int run(const Options& options) {
  auto ready = sodium_ready();
  // A failed sodium start is carried as the storage result, so one report covers both, and the
  // storage is not opened at all.
  auto storage = ready ? open_storage(options) : ready.failure();
  if (!storage) {
    std::cerr << "lanjian-server: " << describe(storage.error()) << '\n';
    return 1;
  }
  const auto done =
      options.command == Command::serve
          ? serve(options, **storage, std::cout)
          : run_user_command(options, **storage, std::cin, STDIN_FILENO, std::cout, std::cerr);
  if (!done) {
    std::cerr << "lanjian-server: " << describe(done.error()) << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  // When the words ask for one of the standard answers, that text is printed and the program exits
  // 0 before the options are parsed.
  if (const auto answer = lanjian::standard_answer(
          words,
          {.name = "lanjian-server", .version = lanjian::bundle::kVersion, .usage = kUsage})) {
    std::cout << *answer;
    return 0;
  }
  const auto options = parse_options(words);
  if (!options) {
    // The parse error is followed by the usage text, both on standard error.
    std::cerr << "lanjian-server: " << describe(options.error()) << "\n\n" << kUsage;
    return kInvocationError;
  }
  return run(*options);
}
