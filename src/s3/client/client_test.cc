/*
 * Drives a StoreClient over real HTTP against a scripted server on the loopback address, then
 * checks endpoint parsing, URL building and Azure signing without a server. In the sending tests a
 * callback picks each answer, mostly from the zero-based request index, and the Fixture joins a
 * TargetPreparer and the client through hooks in ClientCore. A test sends one request and then
 * compares three views of it: the answer or error returned, the requests the server recorded, and
 * the client's own quota, retry and attempt counts. Those counts build up per client, so a case
 * that needs fresh numbers builds a new Fixture.
 */
#include "s3/client/client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "s3/answers.h"
#include "s3/client/target.h"
#include "s3/scripted_server_test.h"

namespace tessmar::s3 {
namespace client_test {

using testing::http_answer;
using testing::ScriptedServer;

// The port is read from the running server, so the server has to be constructed first and must
// outlive the sends that use this endpoint.
StoreEndpoint local_endpoint(const ScriptedServer& server) {
  StoreEndpoint endpoint;
  endpoint.scheme = "http";
  endpoint.host = "127.0.0.1";
  endpoint.port = static_cast<std::uint16_t>(server.port());
  return endpoint;
}

// A client of the scripted server signing with static keys (or another credential).
struct Fixture {
  // Shared with the prepare hook below, which holds its own reference, so the preparer lives as
  // long as either the fixture or the client core needs it.
  std::shared_ptr<TargetPreparer> preparer;
  std::unique_ptr<StoreClient> client;
  // Counts how often the client asked whether an answer calls for new credentials. It shows that
  // the question is put once and not again for the repeated request.
  int refresh_checks = 0;

  // The default of three attempts includes the first send, so at most two retries follow it.
  Fixture(StoreEndpoint endpoint, StoreCredential credential, std::uint32_t attempts = 3) {
    preparer = std::make_shared<TargetPreparer>(std::move(endpoint), std::move(credential));
    ClientCore core;
    core.label = "s3";
    core.scheme = "s3";
    core.max_attempts = attempts;
    core.agent = http::shared_agent();
    core.prepare = [p = preparer](const StoreRequest& r, std::string_view region, auth::Instant now) {
      return p->prepare(r, region, now);
    };
    // The hook captures this, so the fixture has to stay where it was built while its client is in
    // use; a moved fixture would leave the hook counting in the old object. Nothing is really
    // refreshed here: the hook only reports whether the answer rejects the token, and true makes
    // the client send once more.
    core.refresh_needed = [this](const StoreAnswer& answer) -> Result<bool> {
      ++refresh_checks;
      return aws_token_rejected(answer);
    };
    core.seed = client_seed();
    client = std::make_unique<StoreClient>(std::move(core));
  }
};

AwsKeys keys() { return {"AKID", "SECRET", std::nullopt}; }

// An empty key makes the request address the bucket itself, which changes both the location text
// and the kind of a 404 error.
StoreRequest get(std::string_view key = "k") { return StoreRequest::create("GET", "GetObject", "b", key); }

using Clock = std::chrono::steady_clock;

// With three attempts and an endless 503, the last answer is handed back as a normal result, not
// as an error. Three requests mean two retries at 5 quota units each, hence kRetryQuota - 10.
TEST(StoreSend, ServerErrorsRetryWithinAttemptsAndQuota) {
  ScriptedServer server([](const testing::Received&, int) { return http_answer(503); });
  Fixture f(local_endpoint(server), keys());
  const auto start = Clock::now();
  auto answer = f.client->send(get());
  ASSERT_TRUE(answer.ok()) << answer.error().display();
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(f.client->retry_quota(), kRetryQuota - 10);
  EXPECT_EQ(f.client->retries(), 2u);
  // Slot 0 counts attempts of all methods and goes up even when no answer arrives, as the test
  // with the closed port shows.
  EXPECT_EQ(f.client->counters().counts[0].load(), 3u);
  EXPECT_EQ(f.client->counters().counts[2].load(), 3u);  // GET
  // The two waits add up to at most 150 ms, so the limit leaves about ten times that for slow
  // machines while still catching a wait counted in seconds.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));  // backoffs of at most 50 and 100 ms

  // Index 0 is the first request, so the client sees one 500 and then a 200. The success gives
  // back what the retry cost, unlike the failed run above.
  ScriptedServer recovers([](const testing::Received&, int i) { return http_answer(i == 0 ? 500 : 200); });
  Fixture g(local_endpoint(recovers), keys());
  ASSERT_EQ(g.client->send(get())->status, 200);
  EXPECT_EQ(g.client->retry_quota(), kRetryQuota);  // paid 5, refunded 5
}

// The status 200 in each case proves that the retry took place; only the wait before it differs. A
// value of 31 is over the limit and is dropped, not shortened to 30, so that retry comes within a
// second. The date form causes no long wait either.
TEST(StoreSend, RetryAfterIsHonouredUpTo30Seconds) {
  const struct {
    std::string header;
    bool waits_two_seconds;
  } cases[] = {{"Retry-After: 2\r\n", true}, {"Retry-After: 31\r\n", false},
               {"Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n", false}};
  for (const auto& c : cases) {
    // The callback holds c by reference, which works because the server is destroyed at the end of
    // each pass, before c moves on to the next case.
    ScriptedServer server([&](const testing::Received&, int i) {
      return i == 0 ? http_answer(429, "", c.header) : http_answer(200);
    });
    Fixture f(local_endpoint(server), keys());
    const auto start = Clock::now();
    ASSERT_EQ(f.client->send(get())->status, 200);
    const auto elapsed = Clock::now() - start;
    if (c.waits_two_seconds) {
      EXPECT_GE(elapsed, std::chrono::seconds(2)) << c.header;
    } else {
      EXPECT_LT(elapsed, std::chrono::seconds(1)) << c.header;
    }
  }
}

// The server redirects without end, naming a different region the second time. The client signs
// again for eu-west-2, keeps that region, and returns the second 301 instead of following it to
// ap-south-1.
TEST(StoreSend, RegionRedirectSwitchesOnce) {
  ScriptedServer server([](const testing::Received&, int i) {
    return http_answer(301, "", i == 0 ? "x-amz-bucket-region: eu-west-2\r\n" : "x-amz-bucket-region: ap-south-1\r\n");
  });
  Fixture f(local_endpoint(server), keys());
  auto answer = f.client->send(get());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 301);  // the second redirect is the caller's
  EXPECT_EQ(f.client->current_region(), "eu-west-2");
  const auto requests = server.requests();
  // This must be an ASSERT, because the lines below index both recorded requests.
  ASSERT_EQ(requests.size(), 2u);
  // The authorization header carries the credential scope, which names the region, so it shows
  // which region each request was signed for.
  EXPECT_NE(requests[0].header("authorization")->find("/us-east-1/s3/"), std::string::npos);
  EXPECT_NE(requests[1].header("authorization")->find("/eu-west-2/s3/"), std::string::npos);
  // The request repeated for the new region is not charged to the retry quota.
  EXPECT_EQ(f.client->retry_quota(), kRetryQuota);
}

// Each request gets the same 403, so a client without a limit would refresh for ever. Two requests
// and one check show that the second rejection goes straight back to the caller.
TEST(StoreSend, ExpiredTokenRefreshesOnce) {
  ScriptedServer server([](const testing::Received&, int) {
    return http_answer(403, "<Error><Code>ExpiredToken</Code><Message>old</Message></Error>");
  });
  Fixture f(local_endpoint(server), keys());
  auto answer = f.client->send(get());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 403);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(f.refresh_checks, 1);
  // The code and message come from the XML body and the location from the request, so the original
  // request is needed again to build the error.
  const Error e = f.client->error_for_answer(get(), *answer);
  EXPECT_EQ(e.display(), Error::remote("s3", "GetObject", 403, "ExpiredToken", "old", "s3://b/k").display());
}

// A line feed inside a value would split the header in two on the wire. The request therefore
// fails before a connection carries it, and since the same value would fail again, no retry is
// spent on it.
TEST(StoreSend, RefusedHeaderIsNeverSentNorRetried) {
  ScriptedServer server([](const testing::Received&, int) { return http_answer(200); });
  Fixture f(local_endpoint(server), keys());
  StoreRequest r = get();
  r.header("x-amz-meta-a", "line\nfeed");
  auto answer = f.client->send(r);
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().display().find("s3 GetObject at s3://b/k failed: ") != std::string::npos)
      << answer.error().display();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(f.client->retries(), 0u);
}

TEST(StoreSend, UnansweredRequestsFailAfterTheAttemptsWithoutSecrets) {
  int port;
  {
    // The server lives only in this inner block. Once it is destroyed the port number remains but
    // nothing listens there, so connecting fails and no answer comes.
    ScriptedServer closed([](const testing::Received&, int) { return http_answer(200); });
    port = closed.port();
  }
  StoreEndpoint endpoint;
  endpoint.scheme = "http";
  endpoint.host = "127.0.0.1";
  endpoint.port = static_cast<std::uint16_t>(port);
  // Each credential carries a recognisable marker, and together they cover a token placed in the
  // URL, one placed in a header, and signing keys with a session token.
  const StoreCredential credentials[] = {SasToken{"sv=2024&sig=SASSECRET"}, BearerToken{"BEARERSECRET"},
                                         AwsKeys{"AKID", "AWSSECRET", std::string("TOKENSECRET")}};
  for (const auto& credential : credentials) {
    Fixture f(endpoint, credential);
    auto answer = f.client->send(get());
    ASSERT_FALSE(answer.ok());
    const std::string shown = answer.error().display();
    EXPECT_NE(shown.find("s3 GetObject at s3://b/k failed: "), std::string::npos) << shown;
    for (const char* secret : {"SASSECRET", "BEARERSECRET", "AWSSECRET", "TOKENSECRET"})
      EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
    // Three attempts are counted although none was answered, so failures to connect are retried
    // like server errors.
    EXPECT_EQ(f.client->counters().counts[0].load(), 3u);
  }
}

// A credential whose source has not delivered yet cannot prepare a request. The send fails before
// reaching the server, and the error names the source so that the user knows what was awaited.
TEST(StoreSend, PendingSourceFailsAtTheFirstRequest) {
  ScriptedServer server([](const testing::Received&, int) { return http_answer(200); });
  Fixture f(local_endpoint(server), PendingSource{"instance metadata"});
  auto answer = f.client->send(get());
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().display().find("instance metadata"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

// A 503 is consumed and retried as in a plain send. The 206 is returned with its body still
// unread, so the content comes from live, not from answer.body.
TEST(StoreSend, StreamingKeepsSuccessLiveAndRetriesErrors) {
  ScriptedServer server([](const testing::Received&, int i) {
    return i == 0 ? http_answer(503, "busy") : http_answer(206, "0123456789", "Content-Range: bytes 0-9/42\r\n");
  });
  Fixture f(local_endpoint(server), keys());
  auto streamed = f.client->send_streaming(get());
  ASSERT_TRUE(streamed.ok()) << streamed.error().display();
  EXPECT_EQ(streamed->answer.status, 206);
  ASSERT_TRUE(streamed->live);
  char buffer[32];
  auto n = streamed->live->read(buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buffer, *n), "0123456789");
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(f.client->retry_quota(), kRetryQuota - 5);  // a live answer refunds nothing

  ScriptedServer missing([](const testing::Received&, int) { return http_answer(404, "<Error><Code>NoSuchKey</Code></Error>"); });
  Fixture g(local_endpoint(missing), keys());
  auto absent = g.client->send_streaming(get());
  ASSERT_TRUE(absent.ok());
  // An error answer has no live stream; its body is already read into the answer, where
  // error_for_answer can find the code.
  EXPECT_FALSE(absent->live);
  EXPECT_EQ(absent->answer.body, "<Error><Code>NoSuchKey</Code></Error>");
}

// No request is sent here. The server only provides the endpoint that the Fixture needs, and the
// answers are made by hand.
TEST(StoreSend, ErrorForAnswer) {
  ScriptedServer server([](const testing::Received&, int) { return http_answer(200); });
  Fixture f(local_endpoint(server), Anonymous{});
  auto error_of = [&](StoreRequest r, std::uint16_t status, std::string body = "") {
    StoreAnswer a;
    a.status = status;
    a.body = std::move(body);
    return f.client->error_for_answer(r, a);
  };
  EXPECT_EQ(error_of(get(), 404).display(), Error::absent("object", "s3://b/k").display());
  EXPECT_EQ(error_of(get(""), 404).display(), Error::absent("bucket", "s3://b/").display());
  // With an empty body there is no code or message to read, so both are derived from the status:
  // 500 gives InternalError and a general sentence.
  EXPECT_EQ(error_of(get(), 500).display(),
            Error::remote("s3", "GetObject", 500, "InternalError", "the store answered 500", "s3://b/k").display());
  // Only the first line of a message is kept, so "one\ntwo" becomes "one" and the error stays on
  // one line.
  EXPECT_EQ(error_of(get(), 400, "<Error><Code>Bad</Code><Message>one\ntwo</Message></Error>").display(),
            Error::remote("s3", "GetObject", 400, "Bad", "one", "s3://b/k").display());
  EXPECT_NE(error_of(get(), 412).as<err::Conflict>(), nullptr);
  const Error refused = Error::batch_refused("gs", 403, Error::status_code_name(403), "gs://b/");
  const auto* remote = refused.as<err::Remote>();
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->operation.view(), "DeleteObjects");
  EXPECT_EQ(remote->code, "AccessDenied");
  EXPECT_EQ(remote->message, "a batched delete was refused");
}

TEST(StoreTarget, EndpointTexts) {
  // Without a scheme https is assumed; scheme and host are lowered and trailing slashes dropped. A
  // port may have a plus sign, so ":+80" is 80. Text with several colons outside brackets, such as
  // a:b:c, is taken whole as the host and has no port.
  const struct {
    std::string_view text;
    std::string scheme, host;
    std::optional<std::uint16_t> port;
  } accepted[] = {
      {"localhost:9000", "https", "localhost", 9000},
      {"HTTP://MinIO.Local:+80/", "http", "minio.local", 80},
      {"https://[::1]:9000", "https", "[::1]", 9000},
      {"[::1]", "https", "[::1]", std::nullopt},
      {"[::1]x", "https", "[::1]x", std::nullopt},
      {"a:b:c", "https", "a:b:c", std::nullopt},
      {"s3.example.com//", "https", "s3.example.com", std::nullopt},
  };
  for (const auto& c : accepted) {
    auto e = parse_endpoint(c.text);
    ASSERT_TRUE(e.ok()) << c.text << ": " << e.error().display();
    EXPECT_EQ(e->scheme, c.scheme) << c.text;
    EXPECT_EQ(e->host, c.host) << c.text;
    EXPECT_EQ(e->port, c.port) << c.text;
  }
  // 65536 is one more than 16 bits can hold. A colon promises a port, so "h:" and "h:+" are
  // refused instead of falling back to no port.
  const struct {
    std::string_view text, message;
  } refused[] = {
      {"https:///", "expected a host in the S3 endpoint https:///, got none"},
      {":9000", "expected a host in the S3 endpoint :9000, got none"},
      {"h:65536", "expected a port number in the S3 endpoint h:65536, got 65536"},
      {"h:", "expected a port number in the S3 endpoint h:, got "},
      {"h:+", "expected a port number in the S3 endpoint h:+, got +"},
  };
  for (const auto& c : refused) {
    auto e = parse_endpoint(c.text);
    ASSERT_FALSE(e.ok()) << c.text;
    EXPECT_NE(e.error().display().find(c.message), std::string::npos) << e.error().display();
  }
}

// A dotted bucket needs path style, since a wildcard certificate covers just one label before the
// domain. The AWS names are matched as a suffix after a dot, so the bare "amazonaws.com" does not
// count. The account must equal the whole first label, ignoring case: Acct matches, acctx does
// not.
TEST(StoreTarget, AddressingStyle) {
  EXPECT_FALSE(default_s3_path_style("s3.eu-west-1.amazonaws.com", "bucket"));
  EXPECT_TRUE(default_s3_path_style("s3.eu-west-1.amazonaws.com", "my.bucket"));
  EXPECT_FALSE(default_s3_path_style("s3.cn-north-1.amazonaws.com.cn", "b"));
  EXPECT_TRUE(default_s3_path_style("amazonaws.com", "b"));
  EXPECT_TRUE(default_s3_path_style("localhost", "b"));
  EXPECT_FALSE(account_in_path("acct.blob.core.windows.net", "Acct"));
  EXPECT_TRUE(account_in_path("127.0.0.1", "acct"));
  EXPECT_TRUE(account_in_path("acctx.blob.core.windows.net", "acct"));
}

TEST(StoreTarget, UrlsOfRequests) {
  StoreEndpoint virtual_host;
  virtual_host.host = "s3.us-east-1.amazonaws.com";
  virtual_host.path_style = false;
  StoreEndpoint azurite;
  azurite.scheme = "http";
  azurite.host = "127.0.0.1";
  azurite.port = 10000;
  azurite.account = "devstoreaccount1";
  azurite.account_in_path = true;
  const auth::Instant now{1369353600, 0};

  TargetPreparer aws(virtual_host, Anonymous{});
  StoreRequest r = StoreRequest::create("GET", "ListObjectsV2", "b", "");
  // The pairs are added in the wrong order on purpose: the URL must list them sorted by name. The
  // slash is escaped in a query value but kept in a key's path.
  r.query_pair("prefix", "a/b c").query_pair("list-type", "2");
  EXPECT_EQ(aws.prepare(r, "us-east-1", now)->url, "https://b.s3.us-east-1.amazonaws.com/?list-type=2&prefix=a%2Fb%20c");
  EXPECT_EQ(aws.prepare(StoreRequest::create("GET", "GetObject", "b", "d/e f~"), "us-east-1", now)->url,
            "https://b.s3.us-east-1.amazonaws.com/d/e%20f~");

  // The token is already encoded, so it is appended as it stands after the request's own pairs;
  // encoding it again would turn %2B into %252B and break its signature.
  TargetPreparer sas(azurite, SasToken{"sv=1&sig=x%2B"});
  StoreRequest blob = StoreRequest::create("PUT", "PutBlob", "c", "k");
  EXPECT_EQ(sas.prepare(blob, "", now)->url, "http://127.0.0.1:10000/devstoreaccount1/c/k?sv=1&sig=x%2B");
  blob.query_pair("comp", "block");
  EXPECT_EQ(sas.prepare(blob, "", now)->url, "http://127.0.0.1:10000/devstoreaccount1/c/k?comp=block&sv=1&sig=x%2B");
  StoreRequest resumable = StoreRequest::create("PUT", "objects.insert", "b", "k");
  // An absolute URL replaces the whole target, and not even the SAS token is added to it.
  resumable.absolute_url = "https://upload.example/u?id=1";
  EXPECT_EQ(sas.prepare(resumable, "", now)->url, "https://upload.example/u?id=1");

  TargetPreparer bearer(azurite, BearerToken{"T"});
  const auto prepared = bearer.prepare(blob, "", now);
  ASSERT_EQ(prepared->headers.size(), 1u);
  EXPECT_EQ(prepared->headers[0], (std::pair<std::string, std::string>("authorization", "Bearer T")));
}

TEST(StoreTarget, SharedKeyStringToSign) {
  const std::string date = http_date({0, 0});
  EXPECT_EQ(date, "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http_date({951825599, 0}), "Tue, 29 Feb 2000 11:59:59 GMT");
  // The verb is raised to upper case and followed by eleven empty lines, one for each standard
  // header slot of the Shared Key format. After the x-ms headers comes the account name in front
  // of the path.
  EXPECT_EQ(shared_key_string_to_sign("a", "get", "/c/b", {}, {}, date),
            "GET\n" + std::string(11, '\n') + "x-ms-date:" + date + "\n/a/c/b");
  // Covers the normalising rules together: a Content-Length of 0 and the Date header leave their
  // slots blank, inner white space shrinks to one space, names that differ only in case merge with
  // comma-joined values, query values are sorted within a name, and an empty path becomes "/".
  const std::string with_headers = shared_key_string_to_sign(
      "a", "PUT", "", {{"restype", "container"}, {"comp", "list"}, {"Prefix", "b"}, {"prefix", "a"}},
      {{"Content-Length", "0"}, {"Date", "x"}, {"x-ms-meta-k", "1"}, {"X-MS-META-K", "  2  "},
       {"Content-Type", " text/plain \t x"}},
      date);
  EXPECT_EQ(with_headers, "PUT\n\n\n\n\ntext/plain x\n\n\n\n\n\n\nx-ms-date:" + date +
                              "\nx-ms-meta-k:1,2\n/a/\ncomp:list\nprefix:a,b\nrestype:container");
  EXPECT_NE(shared_key_string_to_sign("a", "PUT", "/c", {}, {{"content-length", "12"}}, date).find("PUT\n\n\n12\n"),
            std::string::npos);
  const auto headers = shared_key_headers({"a", "key"}, "GET", "/c/b", {}, {}, {0, 0});
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].first, "x-ms-date");
  EXPECT_TRUE(headers[1].second.starts_with("SharedKey a:")) << headers[1].second;
  // An HMAC-SHA256 signature has 32 bytes, which base64 writes as 11 groups of 4, or 44
  // characters.
  EXPECT_EQ(headers[1].second.size(), std::string("SharedKey a:").size() + 44);
}

TEST(StoreClientSeed, SeedsDiffer) { EXPECT_NE(client_seed(), client_seed()); }

}  // namespace client_test
}  // namespace tessmar::s3
