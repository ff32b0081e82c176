/*
 * Pins down the rules between the page and the native side, as plain function calls that need no
 * window or web engine. The tests follow a request's path: which addresses count as the app, where
 * a navigation may go, which callers accept_ipc admits, and how the command name, body and query
 * become a request. The last ones cover the way back, through answers, refusals and the script
 * that delivers events. Several expected values are exact error texts, so rewording a message
 * breaks them.
 */
#include "platform/gtk/bridge_rules.h"

#include <gtest/gtest.h>

namespace kestrin::gtk {
namespace {

std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Scheme and host match in either case, but the host must end where `localhost` ends. A plain
// prefix test would also accept "localhost.evil" and "localhost:8080".
TEST(BridgeRules, AppUrlIsExactlyTheAppOrigin) {
  struct Case {
    const char* uri;
    bool app;
  } cases[] = {
      {"kestrin-app://localhost/", true},
      {"kestrin-app://localhost/index.html#/device-info", true},
      {"KESTRIN-APP://LOCALHOST/index.html", true},
      {"kestrin-app://localhost", true},
      {"kestrin-app://localhost.evil/", false},
      {"kestrin-app://localhost:8080/", false},
      {"kestrin-app://other/", false},
      {"https://localhost/", false},
      {"kestrin-ipc://localhost/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_url(c.uri), c.app) << c.uri;
}

// There are three outcomes: the app's pages and about:blank load in place, web and mail links go
// to the system, and other schemes are refused. The same address can get another verdict when it
// asks for a new window.
TEST(BridgeRules, NavigationStaysOnlyOnTheAppOrigin) {
  struct Case {
    const char* uri;
    bool new_window;
    Navigation verdict;
  } cases[] = {
      {"kestrin-app://localhost/index.html", false, Navigation::kAllow},
      {"about:blank", false, Navigation::kAllow},
      {"https://example.com/page", false, Navigation::kOpenExternally},
      {"http://example.com/", false, Navigation::kOpenExternally},
      {"mailto:help@example.com", false, Navigation::kOpenExternally},
      {"https://example.com/", true, Navigation::kOpenExternally},
      // A new window never shows the app: that page would get no bridge.
      {"kestrin-app://localhost/index.html", true, Navigation::kRefuse},
      {"about:blank", true, Navigation::kRefuse},
      {"file:///etc/passwd", false, Navigation::kRefuse},
      {"javascript:alert(1)", false, Navigation::kRefuse},
      {"kestrin-app://localhost.evil/", false, Navigation::kRefuse},
      {"data:text/html,<p>", false, Navigation::kRefuse},
      {"kestrin://open?x", false, Navigation::kRefuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge_navigation(c.uri, c.new_window), c.verdict) << c.uri << " " << c.new_window;
}

// Each refused head departs from an acceptable one in a single respect, so a failing row points at
// the check that went missing.
TEST(BridgeRules, AcceptsOnlyPostsFromTheAppPageOfAKestrinWindow) {
  // In order: the method, the Origin header, the page's address, whether the window is ours, and
  // the request path.
  const IpcRequestHead good{"POST", "kestrin-app://localhost", "kestrin-app://localhost/index.html",
                            true, "/plugin%3Akestrin-test%7Cecho"};
  auto ok = accept_ipc(good);
  ASSERT_TRUE(ok) << ok.error();
  // The leading slash is dropped and the rest decoded: %3A becomes ":" and %7C becomes "|".
  EXPECT_EQ(*ok, "plugin:kestrin-test|echo");

  struct Case {
    const char* what;
    IpcRequestHead head;
  } refused[] = {
      {"not our window",
       {"POST", "kestrin-app://localhost", "kestrin-app://localhost/", false, "/x"}},
      {"GET", {"GET", "kestrin-app://localhost", "kestrin-app://localhost/", true, "/x"}},
      {"no origin", {"POST", std::nullopt, "kestrin-app://localhost/", true, "/x"}},
      {"other origin", {"POST", "https://evil.example", "kestrin-app://localhost/", true, "/x"}},
      {"sandboxed frame", {"POST", "null", "kestrin-app://localhost/", true, "/x"}},
      {"look-alike origin",
       {"POST", "kestrin-app://localhost.evil", "kestrin-app://localhost/", true, "/x"}},
      {"page left the app",
       {"POST", "kestrin-app://localhost", "https://evil.example/", true, "/x"}},
      {"empty command", {"POST", "kestrin-app://localhost", "kestrin-app://localhost/", true, "/"}},
      {"bad escape",
       {"POST", "kestrin-app://localhost", "kestrin-app://localhost/", true, "/a%zz"}},
      {"encoded NUL",
       {"POST", "kestrin-app://localhost", "kestrin-app://localhost/", true, "/a%00"}},
  };
  for (const auto& c : refused) EXPECT_FALSE(accept_ipc(c.head)) << c.what;
}

// Hex digits work in either case, and "+" stays a plus because this is not form decoding.
TEST(BridgeRules, PercentDecodingIsStrict) {
  EXPECT_EQ(percent_decode("plugin%3Amidi%7Copen_input"), "plugin:midi|open_input");
  EXPECT_EQ(percent_decode("%e2%9c%93"), "\xe2\x9c\x93");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  // Cut-off escapes, a digit that is not hexadecimal, and a well-formed escape for NUL, which is
  // refused as well.
  for (const char* bad : {"%", "%4", "abc%", "%g0", "%00"})
    EXPECT_FALSE(percent_decode(bad)) << bad;
}

TEST(BridgeRules, BodyIsRawBytesOrOneJsonObject) {
  // Neither valid UTF-8 nor JSON, with a zero byte in front, so treating the body as text would
  // change or cut it.
  Bytes raw{0x00, 0xff, '{', 0x7f};
  auto bytes = read_ipc_body("c", "application/octet-stream", raw, "main");
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(bytes->body);
  EXPECT_EQ(*bytes->body, raw);
  EXPECT_EQ(bytes->window, "main");

  // The charset parameter after the media type must not stop the body from being read as JSON.
  auto json = read_ipc_body("c", "application/json; charset=utf-8",
                            Bytes{'{', '"', 'a', '"', ':', '1', '}'}, "main");
  ASSERT_TRUE(json);
  EXPECT_FALSE(json->body);
  EXPECT_EQ(json->args, Json({{"a", 1}}));

  // A body of no bytes counts as a call without arguments, not as a parse error.
  auto empty = read_ipc_body("c", "application/json", {}, "main");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->args, Json::object());

  // An array, a string, a truncated object and a byte that is not UTF-8 all end in the same
  // message.
  for (std::string bad : {"[1,2]", "\"text\"", "{\"a\":", "\xff"}) {
    auto r = read_ipc_body("c", "application/json", Bytes(bad.begin(), bad.end()), "main");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "the request body is not a JSON object");
  }
  // Nested past the bridge's limit: refused before any command copies it.
  const std::string deep = "{\"x\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  auto r = read_ipc_body("c", "application/json", Bytes(deep.begin(), deep.end()), "main");
  ASSERT_FALSE(r);
  // The brackets balance, so this text is valid JSON; only the depth limit refuses it, with a
  // message of its own.
  EXPECT_EQ(r.error(), "the request body is nested deeper than 128 levels");
}

// A raw body leaves no room for arguments, so they travel as percent-encoded JSON in `args`:
// %7B%22rid%22%3A3%7D decodes to {"rid":3}.
TEST(BridgeRules, ARawBodysArgumentsComeFromTheQuery) {
  const std::string uri =
      "kestrin-ipc://localhost/plugin%3Afs%7Cwrite?args=%7B%22rid%22%3A3%7D#frag";
  // The query ends before "#"; a fragment left on it would spoil the JSON.
  EXPECT_EQ(uri_query(uri), "args=%7B%22rid%22%3A3%7D");
  EXPECT_EQ(uri_query("kestrin-ipc://localhost/x"), "");
  auto r = read_ipc_body("plugin:fs|write", "application/octet-stream", Bytes{1, 2}, "main",
                         uri_query(uri));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->args, Json({{"rid", 3}}));
  EXPECT_EQ(*r->body, (Bytes{1, 2}));
  // %5B%5D decodes to [], which is valid JSON but not an object.
  auto bad = read_ipc_body("c", "application/octet-stream", Bytes{1}, "main", "args=%5B%5D");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "the request arguments are not a JSON object");
  // A JSON call takes its arguments from its body only.
  auto json =
      read_ipc_body("c", "application/json", Bytes{'{', '}'}, "main", "args=%7B%22a%22%3A1%7D");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->args, Json::object());
}

TEST(BridgeRules, AnswersCarryStatusTypeAndCorsForTheAppOnly) {
  auto json = ipc_answer(Response::json(Json{{"k", "v"}}));
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.content_type, "application/json");
  EXPECT_EQ(text(json.body), R"({"k":"v"})");
  // Looks at the first header only, so ipc_answer has to keep this one in front.
  EXPECT_EQ(json.headers.front(), (std::pair<std::string, std::string>{
                                      "Access-Control-Allow-Origin", "kestrin-app://localhost"}));

  Bytes data(256);
  // Holds each byte value from 0 to 255 once, so any text conversion on the way would show.
  for (int i = 0; i < 256; ++i) data[i] = static_cast<std::uint8_t>(i);
  auto bytes = ipc_answer(Response::bytes(data));
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  EXPECT_EQ(bytes.body, data);

  // A command's error is sent as JSON with status 400. An object keeps its fields, and a plain
  // string arrives in quotes as a JSON string.
  auto object_error = ipc_answer(Response::error(Json{{"code", "invalid"}, {"message", "m"}}));
  EXPECT_EQ(object_error.status, 400);
  EXPECT_EQ(object_error.content_type, "application/json");
  EXPECT_EQ(text(object_error.body), R"({"code":"invalid","message":"m"})");
  auto string_error = ipc_answer(Response::error("Command x not found"));
  EXPECT_EQ(text(string_error.body), R"("Command x not found")");

  // Invalid UTF-8 from a command must not throw out of the host.
  auto bad = ipc_answer(Response::json(Json(std::string("a\xff"))));
  // Only the status is checked; what replaces the bad byte is left open.
  EXPECT_EQ(bad.status, 200);

  auto refused = ipc_refusal("the caller is not the app's own origin");
  EXPECT_EQ(refused.status, 403);
  // Without this header the browser keeps a cross-origin caller from reading the answer.
  for (const auto& [name, value] : refused.headers) EXPECT_NE(name, "Access-Control-Allow-Origin");
}

TEST(BridgeRules, EventScriptCannotBeBrokenOutOfByPayloads) {
  auto script = event_script({{"evt", Json{{"t", "</script>\u2028'\"`${x}\\"}}}, {"two", nullptr}});
  // Only ASCII reaches the page's parser, and the payload stays one JSON string literal.
  for (unsigned char c : script) EXPECT_LT(c, 0x80);
  EXPECT_NE(script.find(R"(["evt",{"t":"</script>\u2028'\"`${x}\\"}])"), std::string::npos);
  // An event without a payload still carries an explicit null, so each entry stays a pair.
  EXPECT_NE(script.find(R"(["two",null])"), std::string::npos);
}

}  // namespace
}  // namespace kestrin::gtk
