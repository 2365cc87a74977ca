/*
 * Declares the command line: the usage text, the command kinds, the Options that parse_options
 * fills, and default_server_data_dir. Each Options field starts at the default the usage text
 * names, so the two must be edited together.
 */
#pragma once

// The command line:
//   lanjian-server [OPTIONS] serve
//   lanjian-server [OPTIONS] user add|passwd|remove EMAIL
//   lanjian-server [OPTIONS] user list

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lanjian::server {

// Printed as is; the defaults in its parentheses restate the initializers in Options below.
inline constexpr std::string_view kUsage =
    "usage: lanjian-server [OPTIONS] serve\n"
    "       lanjian-server [OPTIONS] user add|passwd|remove EMAIL   (password on standard input)\n"
    "       lanjian-server [OPTIONS] user list\n"
    "       lanjian-server --help | --version\n"
    "options:\n"
    "  --data-dir DIR         where the SQLite database lives ($XDG_DATA_HOME/lanjian-server)\n"
    "  --database URL         postgresql://… to keep everything in PostgreSQL instead\n"
    "  --database-password-file FILE\n"
    "                         the PostgreSQL password, the first line of FILE (such as a\n"
    "                         systemd credential), kept out of the URL\n"
    "  --listen ADDR:PORT     address to serve on (127.0.0.1:8787)\n"
    "  --public-url URL       the address people reach the service at (http://ADDR:PORT)\n"
    "  --allow-signup         let anyone create an account on the sign-in page\n"
    "  --max-prompts N        prompts per account (100000)\n"
    "  --threads N            requests served at once (16)\n"
    "  --request-seconds N    time a request may take to arrive, once begun (30)\n"
    "  --max-connections N    connections open at once (10000)\n"
    "  --connections-per-address N\n"
    "                         connections one address may hold (32; no cap behind a\n"
    "                         trusted proxy, --trust-forwarded-for)\n"
    "  --trust-forwarded-for  take the client's address from a reverse proxy's X-Forwarded-For\n"
    "  --pull-cache-mb N      memory for compressed pull answers, kept per account until it\n"
    "                         changes (64; 0 keeps none)\n"
    "  --releases DIR         offer the desktop releases in DIR (a folder per version) to the\n"
    "                         application's updater and on /download/\n";

enum class Command { serve, user_add, user_passwd, user_remove, user_list };

struct Options {
  // Left unset when --data-dir is absent, unlike host and port, which hold their defaults here.
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::string> database;
  std::optional<std::filesystem::path> database_password_file;
  std::string host = "127.0.0.1";
  int port = 8787;
  std::optional<std::string> public_url;
  bool allow_signup = false;
  // Signed but read through positive_number, so only 1 up to the int64 maximum is accepted.
  std::int64_t max_prompts = 100'000;
  std::size_t threads = 16;
  // Whole seconds, at least 1; a text beyond int's range fails in from_chars and is refused.
  int request_seconds = 30;
  std::size_t max_connections = 10'000;
  // Unset: 32, or no cap when the peer is a trusted proxy (--trust-forwarded-for).
  std::optional<std::size_t> connections_per_address;
  bool trust_forwarded_for = false;
  std::optional<std::filesystem::path> releases;
  // Megabytes, from 0 to 2^20; 0 is the only zero any numeric option allows.
  std::size_t pull_cache_mb = 64;
  // parse_options sets it on every successful parse.
  Command command = Command::serve;
  // Filled only for user add, passwd and remove; empty otherwise.
  std::string email;  // of the user commands that name one
};

[[nodiscard]] Result<Options> parse_options(std::span<const std::string_view> words);

// $XDG_DATA_HOME/lanjian-server, or ~/.local/share/lanjian-server.
[[nodiscard]] Result<std::filesystem::path> default_server_data_dir();

}  // namespace lanjian::server
