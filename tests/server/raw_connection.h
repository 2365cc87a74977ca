#pragma once

// A client that writes HTTP by hand, as a hostile one does: any bytes, at any pace, from any
// loopback address (127.0.0.0/8 all reach this machine, so one test can be many clients).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace lanjian::testing {

class RawConnection {
 public:
  RawConnection(int port, const char* from = "127.0.0.1") {
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    ::bind(descriptor_, reinterpret_cast<sockaddr*>(&source), sizeof source);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(descriptor_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection() { ::close(descriptor_); }

  [[nodiscard]] bool connected() const { return connected_; }

  // False once the server no longer takes what is sent.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Whether the server said something (or closed) within `wait`.
  bool answered_within(std::chrono::milliseconds wait) {
    if (!received_.empty()) return true;
    pollfd ready{descriptor_, POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(wait.count())) > 0;
  }

  // The status of the server's next answer, its body read past; nothing when the server
  // closed or said nothing within `wait`.
  std::optional<int> status(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::size_t end;
    while ((end = received_.find("\r\n\r\n")) == std::string::npos) {
      if (!receive(wait)) return std::nullopt;
    }
    const std::string head = received_.substr(0, end + 4);
    received_.erase(0, end + 4);
    if (!head.starts_with("HTTP/1.1 ")) return std::nullopt;
    const int code = std::stoi(head.substr(9, 3));
    if (code == 100) return code;
    const std::size_t length = content_length(head);
    while (received_.size() < length) {
      if (!receive(wait)) return std::nullopt;
    }
    last_body_ = received_.substr(0, length);
    received_.erase(0, length);
    return code;
  }

  [[nodiscard]] const std::string& last_body() const { return last_body_; }

  // Whether the server ended the connection within `wait` (what it sent first is dropped).
  bool closed_within(std::chrono::milliseconds wait) {
    while (receive(wait)) received_.clear();
    return closed_;
  }

 private:
  static std::size_t content_length(const std::string& head) {
    for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
      const auto at = head.find(name);
      if (at != std::string::npos) return std::stoul(head.substr(at + std::string(name).size()));
    }
    return 0;
  }

  bool receive(std::chrono::milliseconds wait) {
    pollfd ready{descriptor_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buffer[16384];
    const ssize_t got = ::recv(descriptor_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int descriptor_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
  std::string last_body_;
};

// The most memory the process has held, in MiB (the kernel's high-water mark).
inline long peak_memory_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

}  // namespace lanjian::testing
