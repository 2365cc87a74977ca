#pragma once

// A real lanjian-server process on a free loopback port with one account, and a browser's
// part of signing in done over HTTP: the page, its CSRF cookie and the form's CSRF field.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/process.h"

namespace lanjian::testing {

// A port nobody listens on right now.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The value of the cookie `name` set by an answer.
inline std::string cookie_set(const httplib::Result& answer, const std::string& name) {
  for (std::size_t at = 0; at < answer->get_header_value_count("Set-Cookie"); ++at) {
    const std::string cookie = answer->get_header_value("Set-Cookie", at);
    if (cookie.starts_with(name + "=")) {
      return cookie.substr(name.size() + 1, cookie.find(';') - name.size() - 1);
    }
  }
  return {};
}

class RunningServer {
 public:
  static constexpr const char* kEmail = "team@example.com";
  static constexpr const char* kPassword = "a long password";

  // With `adds_account`, the account kEmail is added first; a second server on a database
  // another has filled leaves it out.
  RunningServer(const std::filesystem::path& data_dir, std::vector<std::string> options = {},
                bool adds_account = true)
      : port_(free_port()), data_dir_(data_dir), options_(std::move(options)) {
    if (adds_account) add_user(kEmail);

    std::vector<std::string> args = {"--data-dir", data_dir.string(), "--listen",
                                     "127.0.0.1:" + std::to_string(port_)};
    args.insert(args.end(), options_.begin(), options_.end());
    args.push_back("serve");
    process_.emplace(LANJIAN_SERVER_PATH, args);
    const auto ready = process_->read_line();
    EXPECT_TRUE(ready && ready->find("serving") != std::string::npos);
  }

  // `lanjian-server user add`, beside the running server and in its storage (the password is
  // kPassword).
  void add_user(const std::string& email) const {
    std::vector<std::string> args = {"--data-dir", data_dir_.string()};
    args.insert(args.end(), options_.begin(), options_.end());
    args.insert(args.end(), {"user", "add", email});
    testing_support::Process adding(LANJIAN_SERVER_PATH, args);
    adding.write_line(kPassword);
    adding.close_input();
    const auto added = adding.finish();
    EXPECT_EQ(added.status, 0) << added.err;
  }

  // A session of the account, as the application gets one: page, form, token exchange.
  std::string session_for(const std::string& email) const {
    const auto link =
        sign_in("/login/?return=tavrin%3A%2F%2Fauth%3Fstate%3D" + std::string(64, 'c'), email);
    if (!link) return {};
    httplib::Client api = client();
    const auto exchanged = api.Post(
        "/api/auth/client-exchange",
        "{\"token\":\"" + link->substr(link->find("&token=") + 7) + "\"}", "application/json");
    return exchanged && exchanged->status == 200 ? cookie_set(exchanged, "tavrin_session") : "";
  }

  // Stops the server as its service manager would (SIGTERM); its exit status and output.
  testing_support::Process::Finished stop() {
    ::kill(process_->pid(), SIGTERM);
    return process_->finish();
  }

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] pid_t pid() const { return process_->pid(); }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] httplib::Client client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(10, 0);
    return client;
  }

  // What a browser does with the sign-in page at `page` (a path with its query): loads it,
  // fills in the form and follows nothing; the answer's Location, or nothing.
  std::optional<std::string> sign_in(const std::string& page, const std::string& email = kEmail,
                                     const std::string& password = kPassword) const {
    httplib::Client browser = client();
    const auto shown = browser.Get(page);
    if (!shown || shown->status != 200) {
      ADD_FAILURE() << "the sign-in page answered " << (shown ? shown->status : -1);
      return std::nullopt;
    }
    const std::string cookie = cookie_set(shown, "lanjian_csrf");
    httplib::Params form = {{"email", email},
                            {"password", password},
                            {"return", form_field(shown->body, "return")},
                            {"csrf", form_field(shown->body, "csrf")}};
    const auto posted = browser.Post("/login/", {{"Cookie", "lanjian_csrf=" + cookie}}, form);
    if (!posted || posted->status != 303) return std::nullopt;
    return posted->get_header_value("Location");
  }

  // The value of the sign-in form's hidden field `name` (the page escapes nothing a valid
  // link or a CSRF field has).
  static std::string form_field(const std::string& html, const std::string& name) {
    const std::string marker = "name=\"" + name + "\" value=\"";
    const auto at = html.find(marker);
    if (at == std::string::npos) return {};
    const auto start = at + marker.size();
    return html.substr(start, html.find('"', start) - start);
  }

 private:
  int port_;
  std::filesystem::path data_dir_;
  std::vector<std::string> options_;
  std::optional<testing_support::Process> process_;
};

}  // namespace lanjian::testing
