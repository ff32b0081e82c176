#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/json.h"

namespace kestrin {

using Bytes = std::vector<std::uint8_t>;

// What a command answers: a JSON value, raw bytes, or an error value. An error value is either a
// JSON object (library and stem errors) or a plain string (shell, capture, MIDI errors).
class Response {
 public:
  enum class Kind { kJson, kBytes, kError };

  static Response json(Json value) { return Response(Kind::kJson, std::move(value), {}); }
  static Response null() { return json(nullptr); }
  static Response bytes(Bytes data) { return Response(Kind::kBytes, nullptr, std::move(data)); }
  static Response error(Json value) { return Response(Kind::kError, std::move(value), {}); }
  static Response error(std::string message) { return error(Json(std::move(message))); }
  static Response error(const char* message) { return error(Json(std::string(message))); }

  Kind kind() const { return kind_; }
  bool is_error() const { return kind_ == Kind::kError; }
  bool is_bytes() const { return kind_ == Kind::kBytes; }
  // The JSON value, or the error value for an error.
  const Json& value() const { return value_; }
  const Bytes& data() const { return data_; }
  Bytes take_data() { return std::move(data_); }

 private:
  Response(Kind kind, Json value, Bytes data)
      : kind_(kind), value_(std::move(value)), data_(std::move(data)) {}
  Kind kind_;
  Json value_;
  Bytes data_;
};

// Answers one call exactly once, from any thread. A call whose every Responder copy is dropped
// without an answer is answered with an error, so a page never waits for ever.
class Responder {
 public:
  using Sink = std::function<void(Response)>;

  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  // Returns false when the call was already answered.
  bool respond(Response response) const { return state_->answer(std::move(response)); }
  bool answered() const { return state_->done.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State() { answer(Response::error("the command ended without an answer")); }
    bool answer(Response response) {
      if (done.exchange(true)) return false;
      if (sink) sink(std::move(response));
      sink = nullptr;
      return true;
    }
    Sink sink;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace kestrin
