#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::testing {

// An HTTP server on 127.0.0.1 that records every request it receives (method and path), for
// tests that must show what reached the network and what did not. Another address of this
// machine (127.0.0.2) stands in for a host that is not the loopback one.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string host = "127.0.0.1") : host_(std::move(host)) {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu_);
      seen_.push_back(req.method + " " + req.path);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server.bind_to_any_port(host_);
    if (port_ <= 0) throw std::runtime_error("cannot bind " + host_);
  }
  ~LoopbackServer() { stop(); }

  // Starts serving; register handlers on `server` first.
  void start() {
    // The socket already listens: connections wait in its backlog until the loop runs.
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // stop() before the loop has begun would be lost and leave the loop waiting for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
  void stop() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  std::string origin() const { return "http://" + host_ + ":" + std::to_string(port_); }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

  httplib::Server server;

 private:
  std::string host_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
};

}  // namespace kestrin::testing
