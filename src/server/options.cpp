/*
 * Parses the command line into Options. Leading words that begin with "--" are options, and those
 * that need a value take the next word. The first word without "--" starts the command, which must
 * be one of the usage forms. Numbers must be whole, non-negative and have no trailing text, and
 * any bad word stops the parse with a message. default_server_data_dir picks the data directory
 * when none is given.
 */
#include "server/options.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <type_traits>

namespace lanjian::server {
namespace {

// The number `text` says, when it is one whole and non-negative.
template <typename Number>
std::optional<Number> read_number(std::string_view text) {
  Number value{};
  // from_chars skips no whitespace and takes no '+', so " 12" and "+5" fail; "12x" stops at x and
  // is refused by the end check, and so is an empty text.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if constexpr (std::is_signed_v<Number>) {
    // For signed types "-3" parses, so the sign is refused here; unsigned types already fail on
    // "-".
    if (value < 0) return std::nullopt;
  }
  return value;
}

template <typename Number>
Result<Number> positive_number(std::string_view option, std::string_view text) {
  const auto value = read_number<Number>(text);
  if (!value || *value == 0) {
    return fail_text(std::string(option) + " needs a positive whole number, not " +
                     std::string(text));
  }
  return *value;
}

// The memory given to the pull cache: up to a TiB, so that the bytes it makes always fit.
Result<std::size_t> megabytes(std::string_view option, std::string_view text) {
  // 2^20 MB is one TiB, which is 2^40 bytes and well within a 64-bit size_t; unlike
  // positive_number, 0 passes, which keeps no cache.
  constexpr std::size_t kMost = std::size_t{1} << 20;
  const auto value = read_number<std::size_t>(text);
  if (!value || *value > kMost) {
    return fail_text(std::string(option) + " needs a number of MB from 0 to " +
                     std::to_string(kMost) + ", not " + std::string(text));
  }
  return *value;
}

Result<void> read_listen(Options& options, std::string_view text) {
  // The last colon splits host from port, so "[::1]:8080" keeps its inner colons; a colon at 0
  // would leave an empty host.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    return fail_text("--listen needs ADDR:PORT, not " + std::string(text));
  }
  TRY_ASSIGN(const int port, positive_number<int>("--listen", text.substr(colon + 1)));
  if (port > 65535) return fail_text("--listen: no such port " + std::to_string(port));
  std::string_view host = text.substr(0, colon);
  // Brackets are stripped only when both enclose at least one character: "[::1]" becomes "::1",
  // while "[]" is kept as it is.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  options.host = std::string(host);
  options.port = port;
  return {};
}

Result<void> read_command(Options& options, std::span<const std::string_view> words) {
  if (words.empty()) return fail_text("no command");
  // serve takes no further words; "serve x" falls to the unknown-command message below.
  if (words[0] == "serve" && words.size() == 1) {
    options.command = Command::serve;
    return {};
  }
  if (words[0] != "user" || words.size() < 2) {
    return fail_text("unknown command " + std::string(words[0]));
  }
  if (words[1] == "list" && words.size() == 2) {
    options.command = Command::user_list;
    return {};
  }
  // Checked before the subcommand is known, so "user foo" reports a missing EMAIL rather than an
  // unknown command.
  if (words.size() != 3) return fail_text("user " + std::string(words[1]) + " needs one EMAIL");
  if (words[1] == "add") {
    options.command = Command::user_add;
  } else if (words[1] == "passwd") {
    options.command = Command::user_passwd;
  } else if (words[1] == "remove") {
    options.command = Command::user_remove;
  } else {
    return fail_text("unknown command user " + std::string(words[1]));
  }
  options.email = std::string(words[2]);
  return {};
}

}  // namespace

Result<Options> parse_options(std::span<const std::string_view> words) {
  Options options;
  std::size_t at = 0;
  // Moves `at` onto the value, so the loop's ++at then steps past both words; an option that ends
  // the line fails here.
  const auto value = [&](std::string_view option) -> Result<std::string_view> {
    if (at + 1 >= words.size()) return fail_text(std::string(option) + " needs a value");
    return words[++at];
  };
  // Options stop at the first word without "--"; an option written after the command becomes a
  // command word and is refused there.
  for (; at < words.size() && words[at].starts_with("--"); ++at) {
    const std::string_view option = words[at];
    if (option == "--data-dir") {
      TRY_ASSIGN(const auto text, value(option));
      options.data_dir = std::filesystem::path(text);
    } else if (option == "--database") {
      TRY_ASSIGN(const auto text, value(option));
      options.database = std::string(text);
    } else if (option == "--database-password-file") {
      TRY_ASSIGN(const auto text, value(option));
      options.database_password_file = std::filesystem::path(text);
    } else if (option == "--listen") {
      TRY_ASSIGN(const auto text, value(option));
      TRY(read_listen(options, text));
    } else if (option == "--public-url") {
      TRY_ASSIGN(const auto text, value(option));
      options.public_url = std::string(text);
    } else if (option == "--allow-signup") {
      options.allow_signup = true;
    } else if (option == "--max-prompts") {
      TRY_ASSIGN(const auto text, value(option));
      TRY_ASSIGN(options.max_prompts, positive_number<std::int64_t>(option, text));
    } else if (option == "--threads") {
      TRY_ASSIGN(const auto text, value(option));
      TRY_ASSIGN(options.threads, positive_number<std::size_t>(option, text));
    } else if (option == "--request-seconds") {
      TRY_ASSIGN(const auto text, value(option));
      TRY_ASSIGN(options.request_seconds, positive_number<int>(option, text));
    } else if (option == "--max-connections") {
      TRY_ASSIGN(const auto text, value(option));
      TRY_ASSIGN(options.max_connections, positive_number<std::size_t>(option, text));
    } else if (option == "--connections-per-address") {
      TRY_ASSIGN(const auto text, value(option));
      TRY_ASSIGN(options.connections_per_address, positive_number<std::size_t>(option, text));
    } else if (option == "--trust-forwarded-for") {
      options.trust_forwarded_for = true;
    } else if (option == "--pull-cache-mb") {
      TRY_ASSIGN(const auto text, value(option));
      TRY_ASSIGN(options.pull_cache_mb, megabytes(option, text));
    } else if (option == "--releases") {
      TRY_ASSIGN(const auto text, value(option));
      options.releases = std::filesystem::path(text);
    } else {
      return fail_text("unknown option " + std::string(option));
    }
  }
  TRY(read_command(options, words.subspan(at)));
  return options;
}

Result<std::filesystem::path> default_server_data_dir() {
  // secure_getenv returns null in a set-user-ID or similar process, so such a run falls to the
  // HOME failure below.
  if (const char* data_home = secure_getenv("XDG_DATA_HOME")) {
    const std::filesystem::path base(data_home);
    // A relative XDG_DATA_HOME is ignored, and the HOME default is used instead.
    if (base.is_absolute()) return base / "lanjian-server";
  }
  const char* home = secure_getenv("HOME");
  // An empty HOME is refused too, rather than yielding a relative .local path.
  if (!home || *home == '\0') return fail_text("cannot tell where to keep data: HOME is not set");
  return std::filesystem::path(home) / ".local" / "share" / "lanjian-server";
}

}  // namespace lanjian::server
