/*
 * Sends requests through real agents to ScriptedServer objects, whose handlers make the answers,
 * and then compares the result with what the server recorded, such as its requests and its count
 * of connections. Both buffered and streamed sends are covered. A status such as 307 or 404 is a
 * successful result, so ok() tells whether an answer came, not whether the server agreed. A server
 * has to outlive the requests sent to it, except where a dead port is the point.
 */
#include "s3/http.h"

#include <gtest/gtest.h>

#include <chrono>

#include "s3/scripted_server_test.h"

namespace tessmar::s3::http {
namespace http_test {

using testing::http_answer;
using testing::ScriptedServer;

TEST(HttpAgent, SendsExactlyTheRequestHeadersAndReadsTheAnswer) {
  ScriptedServer server([](const testing::Received& r, int) {
    // The hex escape ends at the letter x, which is no hex digit, so the value of X-Bad is byte 1
    // followed by x.
    return http_answer(201, "body:" + r.body, "X-Mixed-Case: v\r\nX-Bad: \x01x\r\n");
  });
  auto agent = Agent::build({});
  auto result = agent->send({"PUT", server.url("/b/k?x=1"), {{"x-amz-date", "d"}, {"x-empty", ""}}, "payload"});
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, "body:payload");
  bool mixed = false, bad = false;
  for (const auto& [n, v] : result->headers) {
    mixed |= n == "x-mixed-case" && v == "v";
    bad |= n == "x-bad";
  }
  EXPECT_TRUE(mixed);
  EXPECT_FALSE(bad);  // a value with a control byte is left out

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, "/b/k?x=1");
  std::vector<std::string> names;
  for (const auto& [n, v] : r.headers) names.push_back(n);
  // Compared as an ordered list, so one more header, such as the Accept that libcurl adds by
  // itself, fails the test. The empty x-empty has to arrive too: libcurl drops a header given as a
  // name and a colon with nothing after it.
  EXPECT_EQ(names, (std::vector<std::string>{"host", "user-agent", "x-amz-date", "x-empty", "content-length"}));
  EXPECT_EQ(*r.header("user-agent"), "tessmar/0.1.13");
  EXPECT_EQ(*r.header("x-empty"), "");
}

TEST(HttpAgent, RedirectIsAnAnswerNotFollowed) {
  ScriptedServer server([](const testing::Received&, int) {
    return http_answer(307, "moved", "Location: http://127.0.0.1:1/elsewhere\r\n");
  });
  auto result = Agent::build({})->send({"GET", server.url("/a"), {}, ""});
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result->status, 307);
  EXPECT_EQ(result->body, "moved");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpAgent, RefusesControlCharactersBeforeSending) {
  ScriptedServer server([](const testing::Received&, int) { return http_answer(200); });
  auto agent = Agent::build({});
  // The length of 3 is needed for the last value: built from the bare literal, the string would
  // stop at the zero byte and be a plain "a", which is allowed.
  for (const std::string& value : {std::string("a\nb"), std::string("a\rb"), std::string("a\x7F"), std::string("a\0b", 3)}) {
    auto result = agent->send({"GET", server.url(), {{"x-h", value}}, ""});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, TransportFailure::Refused);
    EXPECT_FALSE(result.error().retryable());
  }
  EXPECT_TRUE(agent->send({"GET", server.url(), {{"x-h", "tab\there"}}, ""}).ok());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpAgent, BodyOverTheLimitFails) {
  ScriptedServer server([](const testing::Received&, int) {
    return http_answer(200, std::string(kMaxBufferedBody + 1024 * 1024, 'x'));
  });
  auto result = Agent::build({})->send({"GET", server.url(), {}, ""});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, TransportFailure::TooLarge);
  EXPECT_FALSE(result.error().retryable());
}

TEST(HttpAgent, ConnectionsAreReusedAcrossRequestsAndTheSharedAgent) {
  ScriptedServer server([](const testing::Received&, int) { return http_answer(200, "ok"); });
  auto agent = Agent::build({});
  // The sends run one after another; parallel ones could each need a connection, and the count of
  // 1 would not hold.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(agent->send({"GET", server.url(), {}, ""}).ok());
  EXPECT_EQ(server.connections(), 1);

  ScriptedServer other([](const testing::Received&, int) { return http_answer(200, "ok"); });
  auto first = shared_agent();
  auto second = shared_agent();
  EXPECT_EQ(first.get(), second.get());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(first->send({"GET", other.url(), {}, ""}).ok());
    ASSERT_TRUE(second->send({"HEAD", other.url(), {}, ""}).ok());
  }
  EXPECT_EQ(other.connections(), 1);
}

TEST(HttpAgent, SilentServerTimesOutAndRefusedConnectionIsRetryable) {
  ScriptedServer server([](const testing::Received&, int) { return testing::kSilence; });
  AgentSettings settings;
  // One second in place of the default 120, so the bound of 10 seconds below shows that this
  // setting is honoured and still leaves slack for a slow machine.
  settings.request_timeout = {1, 0};
  const auto start = std::chrono::steady_clock::now();
  auto result = Agent::build(settings)->send({"GET", server.url(), {}, ""});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, TransportFailure::Timeout) << result.error().text;
  EXPECT_TRUE(result.error().retryable());
  EXPECT_LT(elapsed, std::chrono::seconds(10));

  int port;
  {
    // The server lives only in this block while its port number outlives it, which gives an
    // address where nothing is expected to listen.
    ScriptedServer closed([](const testing::Received&, int) { return http_answer(200); });
    port = closed.port();
  }
  auto refused = Agent::build({})->send({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, ""});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, TransportFailure::Connect) << refused.error().text;
}

TEST(HttpAgent, UnreadableProxyIsDroppedAndOtherProtocolsRefused) {
  AgentSettings settings;
  settings.proxy = "http://[::1";
  EXPECT_FALSE(Agent::build(settings)->has_proxy());
  settings.proxy = "http://proxy.example:3128";
  EXPECT_TRUE(Agent::build(settings)->has_proxy());
  auto result = Agent::build({})->send({"GET", "file:///etc/passwd", {}, ""});
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().retryable());
}

TEST(HttpAgent, StreamedBodyStaysWithinItsWindow) {
  constexpr std::size_t kBody = 64u * 1024 * 1024;
  ScriptedServer server([](const testing::Received&, int) {
    std::string body(kBody, 'a');
    // Every 4096th byte carries a letter that steps through the alphabet: offset 0 gives a, 4096
    // gives b, and 26 * 4096 = 106496 gives a again. A lost or repeated piece shifts the letters,
    // which a body of one letter would not show.
    for (std::size_t i = 0; i < kBody; i += 4096) body[i] = static_cast<char>('a' + i / 4096 % 26);
    return http_answer(200, body, "X-Kind: stream\r\n");
  });
  auto agent = Agent::build({});
  auto answer = agent->send_streaming({"GET", server.url("/big"), {}, ""});
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  ASSERT_FALSE(answer->headers.empty());
  std::vector<char> chunk(64 * 1024);
  std::size_t total = 0;
  bool pattern_kept = true;
  for (;;) {
    auto n = answer->body->read(chunk);
    ASSERT_TRUE(n.ok()) << n.error().text;
    if (*n == 0) break;
    for (std::size_t i = 0; i < *n; ++i) {
      // A read may return fewer bytes than asked, so the marks are found by their offset in the
      // whole body, not in the chunk.
      const std::size_t at = total + i;
      if (at % 4096 == 0) pattern_kept &= chunk[i] == static_cast<char>('a' + at / 4096 % 26);
    }
    total += *n;
  }
  EXPECT_EQ(total, kBody);
  EXPECT_TRUE(pattern_kept);
  // Twice kStreamWindow but only a 32nd of the 64 MiB body, so holding the whole body in memory
  // would break the bound.
  EXPECT_LE(answer->body->peak_buffer(), 2u * 1024 * 1024);
}

TEST(HttpAgent, StreamedErrorAnswerAndRefusedConnection) {
  ScriptedServer server([](const testing::Received&, int) { return http_answer(404, "<Error/>"); });
  auto agent = Agent::build({});
  auto answer = agent->send_streaming({"GET", server.url(), {}, ""});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 404);
  char buffer[64];
  auto n = answer->body->read(buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buffer, *n), "<Error/>");
  int port;
  {
    ScriptedServer closed([](const testing::Received&, int) { return http_answer(200); });
    port = closed.port();
  }
  auto refused = agent->send_streaming({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, ""});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, TransportFailure::Connect);
}

}  // namespace http_test
}  // namespace tessmar::s3::http
