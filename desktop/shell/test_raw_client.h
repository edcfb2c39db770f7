// A raw TCP client of the bridge, for the tests that play clients no HTTP library would: one
// that sends its request a byte at a time, or never finishes it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tamor::desktop::shell {

class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool Send(std::string_view bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }
  // Whether the server closed the connection within `wait` (anything it sent is skipped).
  bool ClosedWithin(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    char buf[512];
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Clients that send a request head that never ends, one byte each per interval, on a thread
// of their own until Stop; the server is expected to drop them.
class SlowClients {
 public:
  SlowClients(int port, int n, std::chrono::milliseconds interval) {
    for (int i = 0; i < n; ++i) clients_.push_back(std::make_unique<RawClient>(port));
    drip_ = std::thread([this, interval] {
      const std::string head = "POST /bridge/call HTTP/1.1\r\nX-Slow: " + std::string(1000, 'a');
      for (size_t i = 0; i < head.size() && !done_; ++i) {
        for (auto& c : clients_) (void)c->Send(head.substr(i, 1));
        for (auto waited = std::chrono::milliseconds(0); waited < interval && !done_; waited += std::chrono::milliseconds(50)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
    });
  }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;
  ~SlowClients() { Stop(); }

  bool AllConnected() const {
    for (const auto& c : clients_) {
      if (!c->connected()) return false;
    }
    return true;
  }
  // Whether the server closed every one of them within `wait`.
  bool AllClosedWithin(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (auto& c : clients_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (!c->ClosedWithin(std::max(left, std::chrono::milliseconds(0)))) return false;
    }
    return true;
  }
  void Stop() {
    done_ = true;
    if (drip_.joinable()) drip_.join();
  }

 private:
  std::vector<std::unique_ptr<RawClient>> clients_;
  std::atomic<bool> done_{false};
  std::thread drip_;
};

}  // namespace tamor::desktop::shell
