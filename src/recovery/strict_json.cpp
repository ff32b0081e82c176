/*
 * Turns JSON text into a value through nlohmann's SAX interface, so that input can be refused
 * while it is being read. The parser calls the handler for each token; put places values in the
 * innermost open container, and a false return stops the parse. The finished root is taken only
 * after a successful parse, so a partial value never gets out.
 */
#include "src/recovery/strict_json.h"

#include <string>
#include <vector>

namespace kestrin::recovery {
namespace {

// Builds the value like nlohmann's own DOM parser, refusing duplicate members (which the DOM
// parser would silently resolve to the last one).
class StrictSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit StrictSax(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool v) { return put(v) != nullptr; }
  bool number_integer(number_integer_t v) { return put(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return put(v) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return put(v) != nullptr; }
  bool string(string_t& v) { return put(std::move(v)) != nullptr; }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& k) {
    if (stack_.back()->contains(k)) return false;
    // One key is enough despite nesting: open places the container under its key before any inner
    // key arrives.
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  Json take() { return std::move(root_); }

 private:
  bool open(Json container) {
    // With a max_depth of 2, [[1]] passes and [[[1]]] is refused; with 0 only a bare scalar
    // passes.
    if (stack_.size() >= max_depth_) return false;
    Json* slot = put(std::move(container));
    if (!slot) return false;
    stack_.push_back(slot);
    return true;
  }

  // Children are only added to the innermost open container, so the pointers on the stack stay
  // valid while their container is open.
  Json* put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(value));
      return &top->back();
    }
    // The subscript creates the member, which is what lets key() see it as taken later.
    auto& slot = (*top)[key_];
    slot = std::move(value);
    return &slot;
  }

  std::size_t max_depth_;
  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
};

}  // namespace

std::optional<Json> parse_strict_json(std::string_view text, std::size_t max_depth) {
  StrictSax sax(max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &sax, Json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception&) {
    // Covers exceptions thrown while the value is built, such as running out of memory.
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return sax.take();
}

}  // namespace kestrin::recovery
