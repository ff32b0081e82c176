/*
 * Reads JSON by recursive descent in one pass: value() looks at one character and hands over to
 * the routine for that kind, which leaves pos_ just behind what it read. Errors are thrown as a
 * Fail with a byte offset, so the grammar routines need no error returns; parse_strict_json
 * catches it and works out line and column. Containers count their depth on the way down, and
 * json_depth measures the same quantity on a finished value.
 */
#include "platform/core/strict_json.h"

#include <charconv>
#include <cmath>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kestrin {

std::string JsonError::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Carries only a byte offset: lines are counted when an error is reported, so a successful parse
// pays nothing for them.
struct Fail {
  std::string message;
  std::size_t pos;
};

// Holds a view of the text, which must outlive the parser. One instance reads one document, since
// pos_ is not reset.
class Parser {
 public:
  Parser(std::string_view s, StrictJsonOptions o) : s_(s), opt_(o) {}

  Json parse_document() {
    skip_ws();
    Json v = value(0);
    skip_ws();
    if (pos_ < s_.size()) fail("trailing characters");
    return v;
  }

 private:
  [[noreturn]] void fail(std::string msg) { throw Fail{std::move(msg), pos_}; }
  // For numbers, which are judged after their last digit but reported at their first character.
  [[noreturn]] void fail_at(std::string msg, std::size_t pos) { throw Fail{std::move(msg), pos}; }

  bool eof() const { return pos_ >= s_.size(); }
  // Needs an eof() check first, as reading at the end of the view is out of range.
  char peek() const { return s_[pos_]; }

  void skip_ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        ++pos_;
      else
        break;
    }
  }

  // Does not look at what follows the word: in "nullx" the word passes, and the x is then refused
  // as trailing characters.
  void expect_word(std::string_view w) {
    for (char c : w) {
      if (eof()) fail("EOF while parsing a value");
      if (peek() != c) fail("expected ident");
      ++pos_;
    }
  }

  // The depth is the number of containers already open around this value, so a top-level array is
  // entered with 1.
  Json value(std::size_t depth) {
    if (eof()) fail("EOF while parsing a value");
    switch (peek()) {
      case 'n':
        expect_word("null");
        return Json(nullptr);
      case 't':
        expect_word("true");
        return Json(true);
      case 'f':
        expect_word("false");
        return Json(false);
      case '"':
        return Json(string());
      case '[':
        return array(depth + 1);
      case '{':
        return object(depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
        fail("expected value");
    }
  }

  Json array(std::size_t depth) {
    // Tested before going deeper, which bounds the call stack too. With max_depth 2, [[1]] passes
    // and the third bracket of [[[1]]] fails.
    if (depth > opt_.max_depth) fail("recursion limit exceeded");
    ++pos_;  // [
    Json out = Json::array();
    skip_ws();
    if (eof()) fail("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      return out;
    }
    for (;;) {
      skip_ws();
      out.push_back(value(depth));
      skip_ws();
      if (eof()) fail("EOF while parsing a list");
      if (peek() == ',') {
        ++pos_;
        skip_ws();
        // Without this test the loop would go on to value(), and [1,] would be reported as
        // "expected value".
        if (!eof() && peek() == ']') fail("trailing comma");
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return out;
      }
      fail("expected `,` or `]`");
    }
  }

  Json object(std::size_t depth) {
    if (depth > opt_.max_depth) fail("recursion limit exceeded");
    ++pos_;  // {
    // Members gather in a movable list and become the object in one go: the object's own
    // storage (const keys) copies every member each time it grows. Records have a few members,
    // so the duplicate check scans; a hashed set per object cost more than the whole parse.
    std::vector<std::pair<std::string, Json>> members;
    skip_ws();
    if (eof()) fail("EOF while parsing an object");
    if (peek() == '}') {
      ++pos_;
      return Json::object();
    }
    for (;;) {
      skip_ws();
      if (eof()) fail("EOF while parsing an object");
      if (peek() != '"') fail("key must be a string");
      std::string key = string();
      if (members.size() < kScanLimit) {
        for (const auto& m : members)
          if (m.first == key) fail("duplicate field `" + key + "`");
      } else {
        // Built once, when the 33rd key arrives, and recognised by its depth afterwards. Large
        // objects nested inside push their set on top and pop it when they close, so the last
        // entry is this object's again when its next key is read.
        if (seen_.empty() || seen_.back().first != depth)
          seen_.push_back({depth, make_seen(members)});
        if (!seen_.back().second.insert(key).second) fail("duplicate field `" + key + "`");
      }
      skip_ws();
      if (eof()) fail("EOF while parsing an object");
      if (peek() != ':') fail("expected `:`");
      ++pos_;
      skip_ws();
      members.emplace_back(std::move(key), value(depth));
      skip_ws();
      if (eof()) fail("EOF while parsing an object");
      if (peek() == ',') {
        ++pos_;
        skip_ws();
        if (!eof() && peek() == '}') fail("trailing comma");
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        // Has to go when the object closes: a later large object at the same depth would otherwise
        // take this set for its own and refuse keys it has not yet seen.
        if (!seen_.empty() && seen_.back().first == depth) seen_.pop_back();
        Json out = Json::object();
        auto& obj = out.get_ref<Json::object_t&>();
        obj.reserve(members.size());
        // emplace_back appends without looking for an equal key, so uniqueness rests on the checks
        // made while reading.
        for (auto& m : members) obj.emplace_back(std::move(m.first), std::move(m.second));
        return out;
      }
      fail("expected `,` or `}`");
    }
  }

  // Past this many members a hashed set checks duplicates, so a huge hostile object stays
  // linear.
  static constexpr std::size_t kScanLimit = 32;
  static std::unordered_set<std::string> make_seen(
      const std::vector<std::pair<std::string, Json>>& members) {
    std::unordered_set<std::string> s;
    for (const auto& m : members) s.insert(m.first);
    return s;
  }
  // The hashed sets of the large objects open at each depth, innermost last.
  std::vector<std::pair<std::size_t, std::unordered_set<std::string>>> seen_;

  // Checks the grammar by hand before converting, because from_chars is more lenient and would
  // take 007 or "1.". Whole numbers are tried as 64-bit integers first and fall through to double
  // when too large: 18446744073709551615 stays exact, 18446744073709551616 becomes a float.
  Json number() {
    const std::size_t start = pos_;
    bool neg = false;
    if (peek() == '-') {
      neg = true;
      ++pos_;
    }
    if (eof() || !isdigit(peek())) fail("invalid number");
    // A leading zero must stand alone: 0, 0.5 and 0e1 pass, 01 does not.
    if (peek() == '0') {
      ++pos_;
      if (!eof() && isdigit(peek())) fail("invalid number");
    } else {
      while (!eof() && isdigit(peek())) ++pos_;
    }
    bool is_float = false;
    if (!eof() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (eof() || !isdigit(peek())) fail("invalid number");
      while (!eof() && isdigit(peek())) ++pos_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++pos_;
      if (eof() || !isdigit(peek())) fail("invalid number");
      while (!eof() && isdigit(peek())) ++pos_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + pos_;
    if (!is_float) {
      if (!neg) {
        std::uint64_t u = 0;
        auto r = std::from_chars(b, e, u);
        if (r.ec == std::errc() && r.ptr == e) return Json(u);
      } else {
        std::int64_t i = 0;
        auto r = std::from_chars(b, e, i);
        if (r.ec == std::errc() && r.ptr == e) return Json(i);
      }
    }
    double d = 0;
    auto r = std::from_chars(b, e, d);
    if (r.ptr != e || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
      fail_at("invalid number", start);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars leaves the value alone: tell overflow (an error) from underflow (zero).
      if (magnitude(std::string_view(b, static_cast<std::size_t>(e - b))) > 0)
        fail_at("number out of range", start);
      // Underflow keeps its sign: -1e-400 becomes -0.0.
      d = neg ? -0.0 : 0.0;
    }
    // JSON has no way to write infinity or NaN, so neither may leave here.
    if (!std::isfinite(d)) fail_at("number out of range", start);
    return Json(d);
  }

  static bool isdigit(char c) { return c >= '0' && c <= '9'; }

  // Decimal exponent of the leading significant digit (rough; only its sign matters).
  static long magnitude(std::string_view num) {
    long exp = 0;
    if (auto p = num.find_first_of("eE"); p != std::string_view::npos) {
      std::string_view es = num.substr(p + 1);
      bool eneg = !es.empty() && es[0] == '-';
      if (!es.empty() && (es[0] == '-' || es[0] == '+')) es.remove_prefix(1);
      // The cap keeps a very long exponent from overflowing: at most 1000000 * 10 + 9 is formed
      // before it is cut back.
      for (char c : es) exp = std::min<long>(exp * 10 + (c - '0'), 1000000);
      if (eneg) exp = -exp;
      num = num.substr(0, p);
    }
    if (!num.empty() && num[0] == '-') num.remove_prefix(1);
    long pos = 0;  // position of the first non-zero digit relative to the point
    long int_digits =
        static_cast<long>(num.find('.') == std::string_view::npos ? num.size() : num.find('.'));
    for (std::size_t i = 0, k = 0; i < num.size(); ++i) {
      if (num[i] == '.') continue;
      if (num[i] != '0') {
        // k counts the digits already passed. 1e400 gives 1 - 0 + 400 = 401, an overflow;
        // 0.001e-400 gives 1 - 3 - 400 = -402, an underflow.
        pos = int_digits - static_cast<long>(k);
        return pos + exp;
      }
      ++k;
    }
    return -1000000;  // all zeros
  }

  // Takes exactly four digits of either case and stops behind the last, so any further digit is
  // ordinary text of the string.
  unsigned hex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      if (eof()) fail("EOF while parsing a string");
      char c = peek();
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
      else
        fail("invalid escape");
      v = v * 16 + d;
      ++pos_;
    }
    return v;
  }

  // Expects a code point up to 0x10FFFF that is no surrogate; the caller has paired those. 0xE9
  // takes the two-byte branch: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
  static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Length of the valid UTF-8 sequence at pos_, or 0.
  std::size_t utf8_len() const {
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(s_[pos_ + i]); };
    const std::size_t left = s_.size() - pos_;
    unsigned char c = u(0);
    auto cont = [&](std::size_t i) { return i < left && (u(i) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 could only start overlong forms, so they match no branch and end at the final
    // 0, like stray continuation bytes and 0xF5 and above.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (c == 0xE0 && u(1) < 0xA0) return 0;   // overlong
      if (c == 0xED && u(1) >= 0xA0) return 0;  // surrogate
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      // Overlong again: these would encode code points below 0x10000, which fit in three bytes.
      if (c == 0xF0 && u(1) < 0x90) return 0;
      // Would lie above 0x10FFFF, the last code point.
      if (c == 0xF4 && u(1) >= 0x90) return 0;
      return 4;
    }
    return 0;
  }

  std::string string() {
    ++pos_;  // "
    std::string out;
    for (;;) {
      if (eof()) fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++pos_;
        if (eof()) fail("EOF while parsing a string");
        char e = peek();
        ++pos_;
        switch (e) {
          case '"':
            out.push_back('"');
            break;
          case '\\':
            out.push_back('\\');
            break;
          case '/':
            out.push_back('/');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            unsigned cp = hex4();
            // A low half is valid only right behind a high half, and the next branch reads both
            // together.
            if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (s_.substr(pos_, 2) != "\\u") fail("unexpected end of hex escape");
              pos_ += 2;
              unsigned lo = hex4();
              if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            put_utf8(out, cp);
            break;
          }
          default:
            fail("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      std::size_t n = utf8_len();
      if (n == 0) fail("invalid unicode code point");
      out.append(s_.data() + pos_, n);
      pos_ += n;
    }
  }

  std::string_view s_;
  StrictJsonOptions opt_;
  std::size_t pos_ = 0;
};

}  // namespace

// Only Fail becomes an error value; other exceptions, such as a failed allocation, pass through to
// the caller.
std::expected<Json, JsonError> parse_strict_json(std::string_view text, StrictJsonOptions options) {
  try {
    Parser p(text, options);
    return p.parse_document();
  } catch (const Fail& f) {
    JsonError e;
    e.message = f.message;
    // The position of the character at which reading stopped, 1-based.
    std::size_t pos = std::min(f.pos, text.size());
    e.line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < pos; ++i)
      if (text[i] == '\n') {
        ++e.line;
        line_start = i + 1;
      }
    // In [1,] reading stops at offset 3, the bracket, giving column 4. At the end of the text
    // there is no character to point at, so [1 gives column 2, its last character.
    e.column = pos - line_start + (pos < text.size() ? 1 : 0);
    return std::unexpected(std::move(e));
  }
}

// Walks with a stack of its own, so a deeply nested value cannot exhaust the call stack. Each
// entry carries the number of containers around it: in [[1],2] the outer array gives 1, the inner
// one 2, and scalars are skipped, so the result is 2.
std::size_t json_depth(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto [v, d] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *v) stack.emplace_back(&child, d + 1);
  }
  return deepest;
}

}  // namespace kestrin
