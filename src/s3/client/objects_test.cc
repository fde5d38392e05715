/*
 * Runs a StoreClient against a scripted HTTP server on the loopback address and checks both sides
 * of each exchange: the requests the client sent and the result or error it made of the scripted
 * answer. Store does the wiring, so a test scripts the answers, builds a Store on that server,
 * makes its calls and then looks through the recorded requests in the order they came. The server
 * has to exist before the Store, whose endpoint takes the server's port. Reads come first, then
 * metadata, uploads, listings, deletions and bucket creation, and where the providers differ the
 * same call is tried on S3, Google and Azure.
 */
#include "s3/client/objects.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "s3/client/target.h"
#include "s3/scripted_server_test.h"

namespace tessmar::s3 {
namespace objects_test {

using testing::http_answer;
using testing::Received;
using testing::ScriptedServer;

// S3 and Google are matched by name and whatever is left becomes "az", so a kind added to Provider
// would be labelled as Azure here until it gets its own line.
StaticText label_for(Provider::Kind kind) {
  if (kind == Provider::AmazonS3) return "s3";
  if (kind == Provider::GoogleCloudStorage) return "gs";
  return "az";
}

// A client of one provider on the scripted server.
struct Store {
  // Shared rather than owned outright: the two callbacks placed in the core each hold a copy of
  // this pointer, so the preparer lives as long as the client that calls them.
  std::shared_ptr<TargetPreparer> preparer;
  std::shared_ptr<StoreClient> client;

  // Builds the core in full, lets `change` adjust its object settings and then moves it into the
  // client. A test can therefore override a default set here, the part size for example, but
  // cannot reach the fields of ClientCore outside `objects` this way.
  Store(const ScriptedServer& server, Provider::Kind kind, StoreCredential credential = Anonymous{},
        std::function<void(ObjectSettings&)> change = {}, std::uint32_t attempts = 3) {
    StoreEndpoint endpoint;
    endpoint.scheme = "http";
    endpoint.host = "127.0.0.1";
    // The cast narrows the server's int to the 16 bits of a TCP port.
    endpoint.port = static_cast<std::uint16_t>(server.port());
    preparer = std::make_shared<TargetPreparer>(endpoint, std::move(credential));
    ClientCore core;
    core.label = label_for(kind);
    core.scheme = kind == Provider::AmazonS3 ? "s3" : kind == Provider::GoogleCloudStorage ? "gs" : "az";
    core.max_attempts = attempts;
    // Google's errors are scripted as JSON documents in these tests and those of S3 and Azure as
    // XML, so the flag follows the provider.
    core.json_errors = kind == Provider::GoogleCloudStorage;
    core.prepare = [p = preparer](const StoreRequest& r, std::string_view region, auth::Instant now) {
      return p->prepare(r, region, now);
    };
    core.seed = client_seed();
    core.objects.provider = Provider{kind};
    core.objects.endpoint_scheme = "http";
    core.objects.endpoint_host = "127.0.0.1";
    core.objects.endpoint_port = endpoint.port;
    // Authorizes the single deletions packed inside a batch body, apart from the batch request
    // that carries them. The Azure case of the batch test finds its result as an authorization
    // line within the body.
    core.objects.sub_authorize = [p = preparer](std::string_view method, std::string_view path,
                                                const http::HeaderList& headers, auth::Instant now) {
      return p->authorize_part(method, path, headers, now);
    };
    // The default `change` is an empty std::function, and calling one throws, hence the test. The
    // call has to come before the move below, after which `core` no longer holds the settings.
    if (change) change(core.objects);
    client = std::make_shared<StoreClient>(std::move(core));
  }
};

// Collects a body until a read returns zero, which marks its end. A failed read is recorded as a
// test failure and the bytes gathered so far are returned, so the caller's comparison still runs
// and shows how far the body got.
std::string read_all(iobase::ByteReader& reader) {
  std::string out;
  // Smaller than the ten-byte bodies used below on purpose: "0123456789" takes at least two reads,
  // so the position a reader keeps between calls is exercised too.
  char chunk[7];
  for (;;) {
    auto n = reader.read(chunk);
    EXPECT_TRUE(n.ok()) << n.error().display();
    if (!n.ok() || *n == 0) return out;
    out.append(chunk, *n);
  }
}

// The result refers into the vector passed in, so callers either copy it into a Received or finish
// with it in the same expression. A wrong count is recorded without stopping the test, and front()
// still needs one element to be there.
const Received& only(const std::vector<Received>& requests) {
  EXPECT_EQ(requests.size(), 1u);
  return requests.front();
}

// Null when the error is of another kind than err::Remote, such as the conflict or the
// changed-object error checked further down.
const err::Remote* remote(const Error& error) { return error.as<err::Remote>(); }

// Each row gets a server of its own, which lets only() insist on a single request. The rows pair
// the range header sent with the lengths taken from the answer; the part after them covers an
// object that is not there.
TEST(ObjectReads, RangedReadsTellTheObjectLength) {
  const struct {
    std::uint64_t offset, length;
    std::string answer;
    std::string range;
    std::optional<std::uint64_t> object_length, content_length;
    std::uint64_t skip;
    std::string body;
  } cases[] = {
      {10, 5, http_answer(206, "abcde", "Content-Range: bytes 10-14/100\r\n"), "bytes=10-14", 100, 5, 0, "abcde"},
      {0, 0, http_answer(206, "xy", "content-RANGE: bytes 0-1/2\r\n"), "bytes=0-18446744073709551615", 2, 2, 0, "xy"},
      {UINT64_MAX - 1, 5, http_answer(416, "", "Content-Range: bytes */7\r\n"),
       "bytes=18446744073709551614-18446744073709551615", 7, 0, 0, ""},
      // The store ignored the range and sent everything: the front is skipped by the reader.
      {3, 2, http_answer(200, "0123456"), "bytes=3-4", 7, 7, 3, "0123456"},
  };
  for (const auto& c : cases) {
    ScriptedServer server([&](const Received&, int) { return c.answer; });
    Store store(server, Provider::AmazonS3);
    auto range = store.client->get_range("b", "k", c.offset, c.length);
    ASSERT_TRUE(range.ok()) << range.error().display();
    ASSERT_TRUE(range->has_value());
    EXPECT_EQ(*only(server.requests()).header("range"), c.range);
    EXPECT_EQ((*range)->object_length, c.object_length) << c.range;
    EXPECT_EQ((*range)->content_length, c.content_length) << c.range;
    EXPECT_EQ((*range)->skip, c.skip);
    // The body is read raw, without applying `skip`. In the last row bytes 3-4 were asked for but
    // all seven come out, and it is left to the caller to drop the first three.
    EXPECT_EQ(read_all(*(*range)->body), c.body);
  }
  ScriptedServer missing([](const Received&, int) { return http_answer(404); });
  Store store(missing, Provider::AmazonS3);
  // A 404 is a successful result holding no value, so the test looks at ok() and has_value()
  // separately. Reading into a buffer has no such empty state and answers with a pair of zeros
  // instead.
  auto absent = store.client->get_range("b", "k", 0, 10);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  char buffer[4];
  auto into = store.client->read_range_into("b", "k", 0, buffer);
  ASSERT_TRUE(into.ok());
  EXPECT_EQ(into->first, 0u);
  EXPECT_EQ(into->second, 0u);
}

// The server sends the whole object whatever range is asked for, so an offset works only if the
// client drops the leading bytes itself. The target of each request picks the answer: keys
// containing "missing" or "denied" get a 404 or a 403.
TEST(ObjectReads, StreamsFromAnOffsetAndWholeReads) {
  ScriptedServer server([](const Received& r, int) {
    if (r.target.find("missing") != std::string::npos) return http_answer(404);
    if (r.target.find("denied") != std::string::npos)
      return http_answer(403, "<Error><Code>AccessDenied</Code><Message>no</Message></Error>");
    const std::string* range = r.header("range");
    if (!range) return http_answer(200, "0123456789");
    return http_answer(200, "0123456789");  // the range ignored: the reader skips
  });
  Store store(server, Provider::AmazonS3);
  auto whole = store.client->open_read("b", "k", 0, std::nullopt);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(read_all(**whole), "0123456789");
  auto from_seven = store.client->open_read("b", "k", 7, std::nullopt);
  ASSERT_TRUE(from_seven.ok());
  // Seven of the ten bytes are dropped, leaving "789".
  EXPECT_EQ(read_all(**from_seven), "789");
  auto past_end = store.client->open_read("b", "k", 20, std::nullopt);
  ASSERT_TRUE(past_end.ok());
  // Here the bytes to drop, 20, outnumber the ten that arrive. The stream ends early inside the
  // skip, which reads as an empty remainder and not as a failure.
  EXPECT_EQ(read_all(**past_end), "");
  auto requests = server.requests();
  // A read from the start with no end asks for no range at all; an offset without an end is sent
  // as the open form "bytes=7-".
  EXPECT_EQ(requests[0].header("range"), nullptr);
  EXPECT_EQ(*requests[1].header("range"), "bytes=7-");

  EXPECT_EQ(*store.client->get_object("b", "k"), "0123456789");
  // An absent object and a refused one are told apart: the 404 reads as no bytes, while the 403 is
  // an error whose code is taken from the XML in the answer's body.
  EXPECT_EQ(*store.client->get_object("b", "missing"), "");
  auto refused = store.client->get_object("b", "denied");
  ASSERT_FALSE(refused.ok());
  ASSERT_NE(remote(refused.error()), nullptr);
  EXPECT_EQ(remote(refused.error())->code, "AccessDenied");
}

// A body cut after five of its ten bytes, with the object's entity tag.
std::string cut_answer(std::string_view etag) {
  // The header announces ten bytes, five follow and the connection closes, so the client can tell
  // a cut transfer from a finished one.
  return "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nETag: " + std::string(etag) +
         "\r\nConnection: close\r\n\r\n01234";
}

// Four servers cut the first answer after five bytes and differ in what follows: the same version,
// a changed object, a Google generation, and no version at all. The request index `i` starts at 0,
// so `i == 0` is the answer that gets cut.
TEST(ObjectReader, ResumesTheSameVersionOnly) {
  // Resumed with if-match from the first byte not delivered.
  ScriptedServer server([](const Received& r, int i) {
    if (i == 0) return cut_answer("\"v1\"");
    const std::string* match = r.header("if-match");
    // The entity tag has to come back exactly as it was sent, quotes included; anything else is
    // refused, so the full text read below proves the condition was on the request.
    if (!match || *match != "\"v1\"") return http_answer(412);
    return http_answer(206, "56789", "Content-Range: bytes 5-9/10\r\nETag: \"v1\"\r\n");
  });
  Store store(server, Provider::AmazonS3);
  auto reader = ObjectReader::open(store.client, "b", "k", 0, std::nullopt);
  ASSERT_TRUE(reader.ok()) << reader.error().display();
  EXPECT_EQ(read_all(**reader), "0123456789");
  // The start offset 0 plus the five bytes delivered gives "bytes=5-". The second answer then
  // supplies bytes 5 to 9, with nothing repeated.
  EXPECT_EQ(*server.requests()[1].header("range"), "bytes=5-");

  // The object changed between the two answers: the reopen fails, nothing is spliced.
  ScriptedServer changed([](const Received& r, int i) {
    if (i == 0) return cut_answer("\"v1\"");
    // The 200 is a trap. A reader that reopened without a condition would get the new object, skip
    // five bytes and hand out "01234FGHIJ", a mix of two versions.
    return r.header("if-match") ? http_answer(412) : http_answer(200, "ABCDEFGHIJ");
  });
  Store second(changed, Provider::AmazonS3);
  auto stale = ObjectReader::open(second.client, "b", "k", 0, std::nullopt);
  ASSERT_TRUE(stale.ok());
  char buffer[16];
  std::string got;
  Status failed = ok_status();
  // Written out instead of calling read_all, which would count the expected read error as a test
  // failure.
  for (;;) {
    auto n = (*stale)->read(buffer);
    if (!n.ok()) {
      failed = std::move(n).error();
      break;
    }
    if (*n == 0) break;
    got.append(buffer, *n);
  }
  EXPECT_FALSE(failed.ok());
  // Bytes handed out before the failure stay valid: the caller has exactly the five of the first
  // version and then an error, not a silent end.
  EXPECT_EQ(got, "01234");

  // Google resumes by generation.
  ScriptedServer google([](const Received& r, int i) {
    if (i == 0)
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nx-goog-generation: 77\r\nConnection: close\r\n\r\n01234");
    // For Google the condition travels in the query string and not in a header. The resumed answer
    // names no generation itself and is accepted all the same, since the store has already checked
    // the condition.
    if (r.target.find("ifGenerationMatch=77") == std::string::npos) return http_answer(412);
    return http_answer(206, "56789", "Content-Range: bytes 5-9/10\r\n");
  });
  Store g(google, Provider::GoogleCloudStorage);
  auto resumed = ObjectReader::open(g.client, "b", "k", 0, std::nullopt);
  ASSERT_TRUE(resumed.ok());
  EXPECT_EQ(read_all(**resumed), "0123456789");

  // Without a version the reader does not guess.
  ScriptedServer unversioned([](const Received&, int i) {
    // A whole second copy would be on offer, so a reader that retried unconditionally would
    // succeed. The request count of one below shows that it did not ask.
    return i == 0 ? std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n01234")
                  : http_answer(200, "0123456789");
  });
  Store u(unversioned, Provider::AmazonS3);
  auto plain = ObjectReader::open(u.client, "b", "k", 0, std::nullopt);
  ASSERT_TRUE(plain.ok());
  bool errored = false;
  for (;;) {
    auto n = (*plain)->read(buffer);
    if (!n.ok()) {
      errored = true;
      break;
    }
    if (*n == 0) break;
  }
  // The cut has to surface as an error; ending with a zero read would pass half an object off as a
  // complete one.
  EXPECT_TRUE(errored);
  EXPECT_EQ(unversioned.requests().size(), 1u);
}

// S3 metadata comes from the headers of a HEAD request and Google's from a JSON document, so the
// two halves script different kinds of answer. The end checks that an unreadable document is an
// error and not an object with default values.
TEST(ObjectMeta, HeadAndGoogleDocument) {
  ScriptedServer server([](const Received&, int) {
    // An answer to HEAD carries the length without a body, so the size of 42 can come from the
    // header alone.
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 42\r\nETag: \"e\"\r\nContent-Type: text/csv\r\n\r\n");
  });
  Store s3(server, Provider::AmazonS3);
  auto meta = s3.client->head_object("b", "k");
  ASSERT_TRUE(meta.ok() && meta->has_value());
  EXPECT_EQ(only(server.requests()).method, "HEAD");
  EXPECT_EQ((*meta)->size, 42u);
  EXPECT_EQ((*meta)->etag, "\"e\"");
  EXPECT_EQ((*meta)->content_type, "text/csv");

  // The size is accepted both as JSON text and as a JSON number, and either form gives 123.
  for (const char* body : {R"({"size":"123","etag":"x"})", R"({"size":123})"}) {
    ScriptedServer google([&](const Received&, int) { return http_answer(200, body); });
    Store gs(google, Provider::GoogleCloudStorage);
    auto answer = gs.client->head_object("b", "a/b");
    ASSERT_TRUE(answer.ok() && answer->has_value());
    EXPECT_EQ((*answer)->size, 123u);
    // The slash in the key "a/b" becomes %2F because the object's name has to be one segment of
    // the path. Unencoded, it would address a different resource.
    EXPECT_EQ(only(google.requests()).target,
              "/storage/v1/b/b/o/a%2Fb?fields=size%2Cupdated%2Cetag%2CcontentType%2Cgeneration%2Cmetadata&prettyPrint=false");
    // A document without "metadata" leaves the field unset, which callers can tell from a record
    // that has no entries.
    EXPECT_FALSE((*answer)->custom_metadata.has_value());
  }
  ScriptedServer broken([](const Received&, int) { return http_answer(200, "not json"); });
  Store gs(broken, Provider::GoogleCloudStorage);
  auto bad = gs.client->head_object("b", "k");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(remote(bad.error())->code, "MalformedResponse");
  // The error keeps the HTTP status 200: the store answered successfully and it was the body that
  // could not be read.
  EXPECT_EQ(remote(bad.error())->status, 200);
}

// Custom metadata can come from x-goog-meta- headers or from the document. The servers below offer
// both, the document alone, and a header named twice.
TEST(ObjectMeta, GoogleCustomMetadataFromHeadersElseTheDocument) {
  // Only the exact lower-case prefix counts; an empty name is a name.
  const auto entries = StoreClient::custom_metadata(
      {{"x-goog-meta-owner", "me"}, {"X-Goog-Meta-Case", "no"}, {"content-type", "text/csv"}, {"x-goog-meta-", "e"}});
  // Two of the four headers qualify. The one written with capitals and content-type are passed
  // over, while the bare prefix counts with nothing left as its name.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first.view(), "owner");
  EXPECT_EQ(entries[0].second.as_text(), "me");
  EXPECT_EQ(entries[1].first.view(), "");

  // Gives each way of lacking an owner its own text: no record at all, a record without that name,
  // and a value that is not text. A failed comparison then shows which it was.
  const auto owner_of = [](const ObjectMeta& meta) -> std::string {
    if (!meta.custom_metadata) return "<none>";
    const Scalar* owner = meta.custom_metadata->lookup("owner");
    return owner != nullptr ? std::string(owner->as_text().value_or("?")) : "<absent>";
  };
  ScriptedServer headers([](const Received&, int) {
    // Both sources name an owner, with different values, so the result shows which one wins: the
    // header.
    return http_answer(200, R"({"size":"1","metadata":{"owner":"document"}})", "x-goog-meta-owner: header\r\n");
  });
  Store with_headers(headers, Provider::GoogleCloudStorage);
  auto meta = with_headers.client->head_object("b", "k");
  ASSERT_TRUE(meta.ok() && meta->has_value());
  EXPECT_EQ(owner_of(**meta), "header");

  ScriptedServer document([](const Received&, int) {
    return http_answer(200, R"({"size":"1","metadata":{"owner":"document","team":"desk"}})");
  });
  Store from_document(document, Provider::GoogleCloudStorage);
  meta = from_document.client->head_object("b", "k");
  ASSERT_TRUE(meta.ok() && meta->has_value());
  EXPECT_EQ(owner_of(**meta), "document");
  ASSERT_NE((*meta)->custom_metadata->fields(), nullptr);
  // With no metadata headers the whole record of the document is taken over, "owner" and "team"
  // alike.
  EXPECT_EQ((*meta)->custom_metadata->fields()->size(), 2u);

  ScriptedServer twice([](const Received&, int) {
    // A record cannot hold one name twice. The answer is refused as malformed instead of one of
    // the two values being picked silently.
    return http_answer(200, R"({"size":"1"})", "x-goog-meta-a: 1\r\nx-goog-meta-a: 2\r\n");
  });
  Store named_twice(twice, Provider::GoogleCloudStorage);
  auto refused = named_twice.client->head_object("b", "k");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(remote(refused.error())->code, "MalformedResponse");
}

// One small upload per provider, checking where each puts its options: S3 and Azure in headers,
// Google in a multipart body that carries a JSON description ahead of the data.
TEST(Uploads, SingleRequestsByProvider) {
  ScriptedServer server([](const Received&, int) { return http_answer(200, "", "ETag: \"t\"\r\n"); });
  Store s3(server, Provider::AmazonS3, Anonymous{}, [](ObjectSettings& s) {
    s.checksum_algorithm = ChecksumAlgorithm::CRC32;
    s.s3_storage_class = "STANDARD_IA";
  });
  auto etag = s3.client->put_object("b", "k", "", "text/plain");
  ASSERT_TRUE(etag.ok());
  EXPECT_EQ(etag->etag, "\"t\"");
  const Received put = only(server.requests());
  EXPECT_EQ(*put.header("x-amz-checksum-crc32"), "AAAAAA==");
  EXPECT_EQ(*put.header("x-amz-storage-class"), "STANDARD_IA");
  EXPECT_EQ(*put.header("content-type"), "text/plain");

  ScriptedServer google([](const Received&, int) { return http_answer(200); });
  Store gs(google, Provider::GoogleCloudStorage);
  ASSERT_TRUE(gs.client->put_object("b", "d/k", "BYTES", "text/csv").ok());
  const Received insert = only(google.requests());
  EXPECT_EQ(insert.target, "/upload/storage/v1/b/b/o?name=d%2Fk&uploadType=multipart");
  // The boundary is read out of the body itself, as the 23 characters after the opening "--", so
  // the test need not know its text. The closing delimiter must repeat it and end the body with no
  // line break after it. A boundary of another length would need this number changed.
  EXPECT_TRUE(insert.body.ends_with("\r\n\r\nBYTES\r\n--" + insert.body.substr(2, 23) + "--")) << insert.body;
  // Within the JSON the key keeps its plain slash, while the same key in the query string above is
  // written d%2Fk.
  EXPECT_NE(insert.body.find(R"({"name":"d/k","contentType":"text/csv"})"), std::string::npos) << insert.body;

  ScriptedServer azure([](const Received&, int) { return http_answer(201); });
  Store az(azure, Provider::AzureBlobStorage, Anonymous{}, [](ObjectSettings& s) { s.access_tier = "Cool"; });
  ASSERT_TRUE(az.client->put_object("c", "k", "abc", "application/octet-stream").ok());
  const Received blob = only(azure.requests());
  EXPECT_EQ(*blob.header("x-ms-blob-type"), "BlockBlob");
  EXPECT_EQ(*blob.header("x-ms-access-tier"), "Cool");
  EXPECT_EQ(blob.body, "abc");
}

TEST(Uploads, GoogleMetadataNamedTwiceIsRefusedBeforeSending) {
  ScriptedServer server([](const Received&, int) { return http_answer(200); });
  // Put together by hand because Store's `change` reaches only the object settings, and the
  // metadata headers under test belong to the core itself.
  ClientCore core;
  StoreEndpoint endpoint;
  endpoint.scheme = "http";
  endpoint.host = "127.0.0.1";
  endpoint.port = static_cast<std::uint16_t>(server.port());
  auto preparer = std::make_shared<TargetPreparer>(endpoint, Anonymous{});
  core.label = "gs";
  core.json_errors = true;
  core.prepare = [preparer](const StoreRequest& r, std::string_view region, auth::Instant now) {
    return preparer->prepare(r, region, now);
  };
  core.objects.provider = Provider{Provider::GoogleCloudStorage};
  core.metadata_headers = {{"x-goog-meta-a", "1"}, {"x-goog-meta-a", "2"}};
  StoreClient client(std::move(core));
  auto refused = client.put_object("b", "k", "x", "text/plain");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("record contains a duplicate field name"), std::string::npos);
  // The refusal happens while the request is being built. The server would have answered 200, so a
  // client that sent the duplicate would have passed unnoticed without this check.
  EXPECT_TRUE(server.requests().empty());
}

// One script serves the whole exchange of start, parts, commit and abort, and its flag decides
// whether the commit succeeds. The three blocks cover a complete upload, a commit that fails and
// an input that ends too soon.
TEST(Uploads, S3PartsCarryStorageClassAndPayerAndAbortOnFailure) {
  // Three bytes over the smallest part: 5,242,883 bytes make one part of 5,242,880 and a last one
  // of 3.
  const std::string data(5 * 1024 * 1024 + 3, 'x');
  const auto script = [](bool commit_fails) {
    return [commit_fails](const Received& r, int) {
      // Start and commit are both POST requests, so the start has to be picked out first.
      // "uploads" matches it and not the commit, whose query says uploadId.
      if (r.method == "POST" && r.target.find("uploads") != std::string::npos)
        return http_answer(200, "<InitiateMultipartUploadResult><UploadId>U1</UploadId></InitiateMultipartUploadResult>");
      // Takes the digit after "partNumber=", a text of 11 characters, so part 1 is answered with
      // "p1" and part 2 with "p2". One digit is enough for the two parts sent here, and distinct
      // tags let the commit body prove its order.
      if (r.method == "PUT") return http_answer(200, "", "ETag: \"p" + r.target.substr(r.target.find("partNumber=") + 11, 1) + "\"\r\n");
      // The failing commit still has status 200, with the error in its body. A client that went by
      // the status alone would report an upload that was never completed.
      if (r.method == "POST")
        return commit_fails ? http_answer(200, "<Error><Code>InternalError</Code><Message>try again</Message></Error>")
                            : http_answer(200, "<CompleteMultipartUploadResult><ETag>\"all-2\"</ETag></CompleteMultipartUploadResult>");
      return http_answer(204);
    };
  };
  const auto settings = [](ObjectSettings& s) {
    s.s3_storage_class = "GLACIER_IR";
    s.requester_pays = true;
    s.multipart_part_size = 1;  // raised to S3's 5 MiB
  };
  {
    ScriptedServer server(script(false));
    Store s3(server, Provider::AmazonS3, Anonymous{}, settings);
    iobase::MemoryReader reader(data);
    auto etag = s3.client->upload_multipart("b", "k", reader, data.size(), "text/plain");
    ASSERT_TRUE(etag.ok()) << etag.error().display();
    EXPECT_EQ((*etag).etag, "\"all-2\"");
    const auto requests = server.requests();
    // One start, two parts and one commit, in that order; the indexes below rely on it.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(*requests[0].header("x-amz-storage-class"), "GLACIER_IR");
    for (const Received& r : requests) EXPECT_EQ(*r.header("x-amz-request-payer"), "requester") << r.target;
    EXPECT_EQ(requests[1].body.size(), 5u * 1024 * 1024);
    EXPECT_EQ(requests[2].body.size(), 3u);
    // The quotes belong to the entity tags and so are sent back, escaped as &quot; because they
    // stand inside XML. The parts are listed in ascending number, as S3 requires.
    EXPECT_EQ(requests[3].body,
              "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&quot;p1&quot;</ETag></Part>"
              "<Part><PartNumber>2</PartNumber><ETag>&quot;p2&quot;</ETag></Part></CompleteMultipartUpload>");
  }
  {
    ScriptedServer server(script(true));
    Store s3(server, Provider::AmazonS3, Anonymous{}, settings);
    iobase::MemoryReader reader(data);
    auto failed = s3.client->upload_multipart("b", "k", reader, data.size(), "text/plain");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(remote(failed.error())->code, "InternalError");
    EXPECT_EQ(remote(failed.error())->message, "InternalError: try again");
    // After a failed commit the last request is the abort, naming the upload id from the start
    // answer, so the stored parts do not linger in the bucket.
    EXPECT_EQ(server.requests().back().method, "DELETE");
    EXPECT_NE(server.requests().back().target.find("uploadId=U1"), std::string::npos);
  }
  {
    // A reader shorter than announced fails before the commit, and the upload is aborted.
    ScriptedServer server(script(false));
    Store s3(server, Provider::AmazonS3);
    iobase::MemoryReader reader("abc");
    auto short_input = s3.client->upload_multipart("b", "k", reader, 10, "text/plain");
    // The shortfall cannot be seen before the reader runs dry, by which time the upload has been
    // started. That is why an abort is expected here too.
    ASSERT_FALSE(short_input.ok());
    EXPECT_NE(short_input.error().display().find("expected 10 bytes to upload, got 3"), std::string::npos)
        << short_input.error().display();
    EXPECT_EQ(server.requests().back().method, "DELETE");
  }
}

TEST(Uploads, AzureBlocksAndBlockList) {
  ScriptedServer server([](const Received&, int) { return http_answer(201, "", "ETag: \"b\"\r\n"); });
  Store az(server, Provider::AzureBlobStorage, Anonymous{}, [](ObjectSettings& s) { s.multipart_part_size = 65536; });
  // An exact multiple of the block size. Deciding that the input is finished only after an empty
  // read could add a third, empty block; the request count below rules that out.
  const std::string data(65536 * 2, 'z');
  iobase::MemoryReader reader(data);
  auto etag = az.client->upload_multipart("c", "k", reader, data.size(), "text/plain");
  ASSERT_TRUE(etag.ok()) << etag.error().display();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);  // exactly two blocks: no empty third
  // Both ids have the same length and differ in their last character. Azure requires the block ids
  // of one blob to be equally long.
  const std::string id0 = "MDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAw";
  const std::string id1 = "MDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAx";
  EXPECT_NE(requests[0].target.find("blockid=" + id0), std::string::npos) << requests[0].target;
  EXPECT_EQ(requests[2].body, "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList><Latest>" + id0 +
                                  "</Latest><Latest>" + id1 + "</Latest></BlockList>");
  // The content type goes with the block list, the request that creates the blob, under the
  // x-ms-blob- name because the request's own content type would describe the XML.
  EXPECT_EQ(*requests[2].header("x-ms-blob-content-type"), "text/plain");
}

// A Google resumable upload goes on at an address the store hands back, and ends only with a
// success answer to the last part. The first block scripts a foreign address, the second a session
// that never finishes.
TEST(Uploads, GoogleResumableTrustsOnlyItsEndpointAndAFinalSuccess) {
  const std::string data(262144 + 10, 'g');
  {
    // An address on another host would receive the token: refused, nothing sent there.
    ScriptedServer server([](const Received&, int) {
      return http_answer(200, "", "Location: http://127.0.0.2:1/upload?upload_id=x\r\n");
    });
    Store gs(server, Provider::GoogleCloudStorage, BearerToken{"T"});
    iobase::MemoryReader reader(data);
    auto refused = gs.client->upload_multipart("b", "k", reader, data.size(), "text/plain");
    ASSERT_FALSE(refused.ok());
    // An address off the configured endpoint is treated as if none had been given, so the error is
    // the one for a missing Location. The single recorded request is the start.
    EXPECT_EQ(remote(refused.error())->message, "a resumable upload without a Location");
    EXPECT_EQ(server.requests().size(), 1u);
  }
  {
    // The answer has to contain the server's own port, which is known only once the server exists.
    // The script therefore captures the variable by reference, and it is filled in before the
    // first request goes out.
    int port = 0;
    ScriptedServer server([&port](const Received& r, int) {
      if (r.method == "POST")
        return http_answer(200, "", "Location: http://127.0.0.1:" + std::to_string(port) + "/upload?upload_id=x\r\n");
      // 308 tells the client that the session expects more bytes. After the last part that means
      // the object was not completed, so the upload must fail even though each part was taken.
      if (r.method == "PUT") return http_answer(308);  // even for the last part
      // Reached by the DELETE that cancels the session; 499 is what Google answers to a cancelled
      // resumable upload.
      return http_answer(499);
    });
    port = server.port();
    // 300,000 bytes a part round down to Google's 256 KiB.
    Store gs(server, Provider::GoogleCloudStorage, Anonymous{}, [](ObjectSettings& s) { s.multipart_part_size = 300000; });
    iobase::MemoryReader reader(data);
    auto unfinished = gs.client->upload_multipart("b", "k", reader, data.size(), "text/plain");
    ASSERT_FALSE(unfinished.ok());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // The ranges are inclusive and carry the total of 262,144 + 10 = 262,154. The first part ends
    // at 262143 and the second holds the ten bytes from 262144 to 262153.
    EXPECT_EQ(*requests[1].header("content-range"), "bytes 0-262143/262154");
    EXPECT_EQ(*requests[2].header("content-range"), "bytes 262144-262153/262154");
    EXPECT_EQ(requests[3].method, "DELETE");
    EXPECT_EQ(requests[3].target, "/upload?upload_id=x");
  }
}

// A store holding version "v1" of the object: a request naming another
// version, or no object, is refused as stores refuse it.
std::string versioned_answer(const Received& r, int status_refused) {
  const std::string* match = r.header("if-match");
  // The query parameter decides which style of condition is looked at. A Google request without it
  // falls to the if-match branch, finds no header there and is refused like the others.
  const bool google = r.target.find("ifGenerationMatch=") != std::string::npos;
  // The value has to end after the 1, either at an ampersand or at the end of the target; a bare
  // search would also accept a generation such as 10.
  const bool named_ok = google ? r.target.find("ifGenerationMatch=1&") != std::string::npos ||
                                     r.target.ends_with("ifGenerationMatch=1")
                               : match && *match == "\"v1\"";
  // Names the new version in both forms at once, so one script fits all three providers: Google's
  // client takes the generation from the document, the others the entity tag from the header.
  if (named_ok) return http_answer(200, R"({"generation":"2","etag":"CAI="})", "ETag: \"v2\"\r\n");
  return http_answer(status_refused);
}

// The loop puts each provider through the three kinds of condition: the stored version, a stale
// one and no object at all. The pinned version of a client and an object that was removed follow
// after it.
TEST(Uploads, ConditionsNameTheStoredVersionOrNoneByProvider) {
  struct Case {
    Provider::Kind kind;
    std::string stored, other;   // the version the store holds, another one
    int refused;                 // the status a failed condition answers
    std::string stored_after;    // the version the successful upload names
  };
  for (const Case& c : {Case{Provider::AmazonS3, "\"v1\"", "\"v0\"", 412, "\"v2\""},
                        Case{Provider::AzureBlobStorage, "\"v1\"", "\"v0\"", 412, "\"v2\""},
                        Case{Provider::GoogleCloudStorage, "1", "7", 412, "2"}}) {
    SCOPED_TRACE(label_for(c.kind).view());
    ScriptedServer server([&](const Received& r, int) { return versioned_answer(r, c.refused); });
    Store store(server, c.kind);
    const bool google = c.kind == Provider::GoogleCloudStorage;
    const std::string scheme = google ? "gs" : c.kind == Provider::AmazonS3 ? "s3" : "az";
    // The condition is passed by pointer and has three states: with a version it allows replacing
    // only that one, default-built it expects no object, and a call that passes none sends no
    // condition.
    const WriteCondition current{c.stored};
    auto stored = store.client->put_object("b", "k", "x", "text/plain", &current);
    ASSERT_TRUE(stored.ok()) << stored.error().display();
    EXPECT_EQ(google ? stored->generation : stored->etag, c.stored_after);
    // Requests are recorded in order, so the last one is the upload just made.
    const Received sent = server.requests().back();
    if (google) {
      EXPECT_NE(sent.target.find("ifGenerationMatch=1"), std::string::npos) << sent.target;
    } else {
      EXPECT_EQ(*sent.header("if-match"), c.stored);
    }

    // Another writer's version: nothing replaced, the changed error.
    const WriteCondition stale{c.other};
    auto refused = store.client->put_object("b", "k", "x", "text/plain", &stale);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(is_changed_meanwhile(refused.error())) << refused.error().display();
    EXPECT_EQ(refused.error().display(), "codec I/O error: expected the object at \"" + scheme +
                                             "://b/k\" to stay the version this call read, got one another writer "
                                             "stored since: it is left as that writer stored it");
    // No object expected: one there is the conflict of a creation.
    const WriteCondition absent{};
    auto created = store.client->put_object("b", "k", "x", "text/plain", &absent);
    ASSERT_FALSE(created.ok());
    // The same refusal status means something else here. The caller expected nothing under the
    // key, so it gets a conflict and not the error about a version replaced since.
    EXPECT_NE(created.error().as<err::Conflict>(), nullptr) << created.error().display();
    const Received create = server.requests().back();
    if (google) {
      // Generation 0 is Google's way of saying that no object may exist; the other two say it with
      // "if-none-match: *".
      EXPECT_NE(create.target.find("ifGenerationMatch=0"), std::string::npos) << create.target;
    } else {
      EXPECT_EQ(*create.header("if-none-match"), "*");
    }

    // Reads naming a version: the stored one answers, another is the changed error, not an empty object.
    EXPECT_TRUE(store.client->get_object("b", "k", c.stored).ok());
    auto stale_read = store.client->get_object("b", "k", c.other);
    ASSERT_FALSE(stale_read.ok());
    EXPECT_TRUE(is_changed_meanwhile(stale_read.error())) << stale_read.error().display();
    auto stale_range = store.client->get_range("b", "k", 0, 4, c.other);
    ASSERT_FALSE(stale_range.ok());
    EXPECT_TRUE(is_changed_meanwhile(stale_range.error()));
  }

  // A pinned object: every read and metadata request of it through the client names the pinned version, once.
  {
    ScriptedServer server([](const Received& r, int) { return versioned_answer(r, 412); });
    Store s3(server, Provider::AmazonS3);
    int owner = 0;
    // The address of `owner` identifies who holds the pin; the releases below show that only the
    // same address ends it.
    s3.client->pin_version("b", "k", "\"v1\"", &owner);
    ASSERT_TRUE(s3.client->get_object("b", "k").ok());
    ASSERT_TRUE(s3.client->head_object("b", "k").ok());
    // This read names the version itself while the pin names it too. The count below makes sure
    // the two do not put the header on the request twice.
    ASSERT_TRUE(ObjectReader::open(s3.client, "b", "k", 0, std::nullopt, true, std::string("\"v1\"")).ok());
    // Another key names nothing (this store refuses what names no version).
    ASSERT_FALSE(s3.client->get_object("b", "other").ok());
    for (const Received& r : server.requests()) {
      // Counts the headers instead of looking one up, since a lookup would find the first and hide
      // a duplicate. The request for "other" must have none, the rest one each.
      const auto named = std::count_if(r.headers.begin(), r.headers.end(),
                                       [](const auto& h) { return h.first == "if-match"; });
      EXPECT_EQ(named, r.target.ends_with("/other") ? 0 : 1) << r.method << " " << r.target;
    }
    // The pin ends with its owner's release, not another's; the metadata that learns a version follows none.
    s3.client->unpin_version("b", "k", nullptr);
    EXPECT_TRUE(s3.client->head_object("b", "k").ok());
    EXPECT_NE(server.requests().back().header("if-match"), nullptr);
    // The last argument switches the pin off for this one request. It goes out without a
    // condition, which this store refuses, so a failure is the expected outcome.
    EXPECT_FALSE(s3.client->head_object("b", "k", false).ok());
    EXPECT_EQ(server.requests().back().header("if-match"), nullptr);
    s3.client->unpin_version("b", "k", &owner);
    EXPECT_FALSE(s3.client->head_object("b", "k").ok());
    EXPECT_EQ(server.requests().back().header("if-match"), nullptr);
  }

  // An object removed since: a named read finds none, which is no empty object either.
  ScriptedServer gone([](const Received&, int) { return http_answer(404); });
  Store s3(gone, Provider::AmazonS3);
  // The 404 has two meanings. With a version named the object was known to exist, so its absence
  // is a change; without one, as in the last check, the same answer reads as an empty object.
  auto removed = s3.client->get_object("b", "k", "\"v1\"");
  ASSERT_FALSE(removed.ok());
  EXPECT_TRUE(is_changed_meanwhile(removed.error()));
  EXPECT_TRUE(s3.client->get_object("b", "k").ok());
}

// An upload in parts has one request that decides which version is replaced: the commit for S3,
// the session's start for Google and the block list for Azure. The condition has to be on that
// request, and the test reads its place from the recorded order.
TEST(Uploads, PartedUploadsCarryTheConditionOnTheRequestThatReplaces) {
  const std::string data(5 * 1024 * 1024 + 3, 'x');
  ScriptedServer server([](const Received& r, int) {
    if (r.method == "POST" && r.target.find("uploads") != std::string::npos)
      return http_answer(200, "<InitiateMultipartUploadResult><UploadId>U1</UploadId></InitiateMultipartUploadResult>");
    if (r.method == "PUT") return http_answer(200, "", "ETag: \"p\"\r\n");
    // The refused condition arrives as an error document under status 200. It must still be
    // recognised as the object having changed, just like a plain 412.
    if (r.method == "POST")
      return http_answer(200, "<Error><Code>PreconditionFailed</Code><Message>no</Message></Error>");
    return http_answer(204);
  });
  Store s3(server, Provider::AmazonS3, Anonymous{}, [](ObjectSettings& s) { s.multipart_part_size = 1; });
  iobase::MemoryReader reader(data);
  const WriteCondition stale{"\"v0\""};
  auto refused = s3.client->upload_multipart("b", "k", reader, data.size(), "text/plain", &stale);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(is_changed_meanwhile(refused.error())) << refused.error().display();
  const auto requests = server.requests();
  // Start, two parts, commit and abort. Index 3 is thus the commit, which carries the condition,
  // while the start at index 0 does not.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].header("if-match"), nullptr);
  EXPECT_EQ(*requests[3].header("if-match"), "\"v0\"");
  EXPECT_EQ(requests[4].method, "DELETE");

  // Google: the session's start names the generation; the last part's answer states the new one.
  int port = 0;
  ScriptedServer google([&port](const Received& r, int) {
    if (r.method == "POST")
      return http_answer(200, "", "Location: http://127.0.0.1:" + std::to_string(port) + "/upload?upload_id=x\r\n");
    const std::string* range = r.header("content-range");
    // Picks out the last part by its end: 262,154 bytes in total make 262153 the last position.
    // The part before it is answered with 308, which keeps the session open.
    if (range && range->ends_with("-262153/262154")) return http_answer(200, R"({"generation":"9"})");
    return http_answer(308);
  });
  port = google.port();
  Store gs(google, Provider::GoogleCloudStorage, Anonymous{}, [](ObjectSettings& s) { s.multipart_part_size = 262144; });
  const std::string parts(262144 + 10, 'g');
  iobase::MemoryReader part_reader(parts);
  const WriteCondition generation{"8"};
  auto resumed = gs.client->upload_multipart("b", "k", part_reader, parts.size(), "text/plain", &generation);
  ASSERT_TRUE(resumed.ok()) << resumed.error().display();
  // The new generation comes from the answer to the last part, so the caller can name the version
  // it has just written in a later condition.
  EXPECT_EQ(resumed->generation, "9");
  EXPECT_NE(google.requests()[0].target.find("ifGenerationMatch=8"), std::string::npos) << google.requests()[0].target;

  ScriptedServer azure([](const Received&, int) { return http_answer(201, "", "ETag: \"b\"\r\n"); });
  Store az(azure, Provider::AzureBlobStorage, Anonymous{}, [](ObjectSettings& s) { s.multipart_part_size = 65536; });
  const std::string blocks(65536 * 2, 'z');
  iobase::MemoryReader block_reader(blocks);
  const WriteCondition none{};
  ASSERT_TRUE(az.client->upload_multipart("c", "k", block_reader, blocks.size(), "text/plain", &none).ok());
  const auto sent = azure.requests();
  ASSERT_EQ(sent.size(), 3u);
  // Uploaded blocks do not alter the blob until a block list names them, so the condition belongs
  // to the third request alone.
  EXPECT_EQ(sent[0].header("if-none-match"), nullptr);
  EXPECT_EQ(*sent[2].header("if-none-match"), "*");
}

// One page mixes ordinary entries with awkward ones, so that decoding, size parsing and paging are
// checked together. The second half shows that a bad size fails the whole page.
TEST(Listing, S3PagesDecodeKeysAndReadSizes) {
  const std::string page =
      "<ListBucketResult><EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>"
      "<Contents><Key>a%2Fb+c</Key><Size> 42 </Size><ETag>\"e\"</ETag></Contents>"
      "<Contents><Key>100%</Key><Size>+1</Size></Contents>"
      "<Contents><Key>%FF</Key><Size>0</Size></Contents>"
      "<CommonPrefixes><Prefix>d%41/</Prefix></CommonPrefixes>"
      "<NextContinuationToken></NextContinuationToken></ListBucketResult>";
  ScriptedServer server([&](const Received&, int) { return http_answer(200, page); });
  Store s3(server, Provider::AmazonS3);
  auto listed = s3.client->list_objects("b", "", std::string_view(""), std::nullopt, 1);
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  EXPECT_EQ(only(server.requests()).target, "/b?delimiter=&encoding-type=url&list-type=2&max-keys=1");
  ASSERT_EQ(listed->objects.size(), 3u);
  // With url encoding stated, %2F turns into a slash and the plus into a space. Without it the
  // same text is kept as received, as the direct call further down shows.
  EXPECT_EQ(listed->objects[0].key, "a/b c");
  // The spaces around the number are dropped before it is read, so " 42 " counts as 42.
  EXPECT_EQ(listed->objects[0].size, 42u);
  EXPECT_EQ(listed->objects[0].etag, "\"e\"");
  // A percent sign without two hexadecimal digits after it stays as it is, so "100%" survives the
  // decoding.
  EXPECT_EQ(listed->objects[1].key, "100%");
  // Decoding would give the single byte 0xFF, which is not valid UTF-8, so the received text is
  // kept.
  EXPECT_EQ(listed->objects[2].key, "%FF");
  EXPECT_EQ(listed->prefixes, std::vector<std::string>{"dA/"});
  EXPECT_TRUE(listed->truncated);
  // The token element holds no text and counts as none, although the page says it is truncated. A
  // caller has to look at both fields before asking for the next page.
  EXPECT_FALSE(listed->next_token);
  EXPECT_EQ(decode_listed_name("a%2Fb+c", false), "a%2Fb+c");
  EXPECT_EQ(decode_listed_name("%zz1", true), "%zz1");

  // The message quotes the offending text, or names the element that is missing. S3 sizes are
  // strict here, unlike those of Google and Azure in the next test.
  const struct {
    std::string contents;
    std::string message;
  } bad[] = {{"<Contents><Key>k</Key><Size>-1</Size></Contents>", "<Size> is not a number: `-1`"},
             {"<Contents><Key>k</Key><Size>4x</Size></Contents>", "<Size> is not a number: `4x`"},
             {"<Contents></Contents>", "<Contents> without <Size>"}};
  for (const auto& c : bad) {
    ScriptedServer broken([&](const Received&, int) {
      return http_answer(200, "<ListBucketResult>" + c.contents + "</ListBucketResult>");
    });
    Store store(broken, Provider::AmazonS3);
    auto failed = store.client->list_objects("b", "p/", std::nullopt, std::nullopt, 1000);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(remote(failed.error())->code, "MalformedResponse");
    EXPECT_EQ(remote(failed.error())->message, c.message);
  }
}

TEST(Listing, GoogleAndAzurePages) {
  ScriptedServer google([](const Received&, int) {
    // Three forms of size: text, a whole number, and 1.5, which is no whole number and ends up as
    // 0 without failing the page. Among the prefixes, the 5 is not text and is left out.
    return http_answer(200, R"({"items":[{"name":"a","size":"123"},{"name":"b","size":123},{"name":"c","size":1.5}],)"
                            R"("prefixes":["p/",5],"nextPageToken":""})");
  });
  Store gs(google, Provider::GoogleCloudStorage);
  auto page = gs.client->list_objects("b", "x/", std::string_view("/"), std::string_view("T"), 10);
  ASSERT_TRUE(page.ok()) << page.error().display();
  EXPECT_EQ(only(google.requests()).target,
            "/storage/v1/b/b/o?delimiter=%2F&maxResults=10&pageToken=T&prefix=x%2F&prettyPrint=false");
  ASSERT_EQ(page->objects.size(), 3u);
  EXPECT_EQ(page->objects[0].size, 123u);
  EXPECT_EQ(page->objects[1].size, 123u);
  EXPECT_EQ(page->objects[2].size, 0u);
  EXPECT_EQ(page->prefixes, std::vector<std::string>{"p/"});
  EXPECT_EQ(page->next_token, "");
  EXPECT_TRUE(page->truncated);

  ScriptedServer azure([](const Received&, int) {
    return http_answer(200,
                       "<EnumerationResults><Blobs><BlobPrefix><Name>p1/</Name></BlobPrefix>"
                       "<Blob><Name>k</Name><Properties><Content-Length>abc</Content-Length></Properties></Blob>"
                       "<BlobPrefix><Name>p2/</Name></BlobPrefix></Blobs><NextMarker> </NextMarker>"
                       "</EnumerationResults>");
  });
  Store az(azure, Provider::AzureBlobStorage);
  auto blobs = az.client->list_objects("c", "", std::nullopt, std::nullopt, 5);
  ASSERT_TRUE(blobs.ok()) << blobs.error().display();
  ASSERT_EQ(blobs->objects.size(), 1u);
  // The unreadable length "abc" becomes 0 and the blob is still listed, where an S3 page would
  // have been refused.
  EXPECT_EQ(blobs->objects[0].size, 0u);
  // The prefixes are gathered from the whole list, although a blob stands between the two.
  EXPECT_EQ(blobs->prefixes, (std::vector<std::string>{"p1/", "p2/"}));
  EXPECT_FALSE(blobs->truncated);
  // A marker made of blank space alone means that there is no further page, and so `truncated` is
  // false as well.
  EXPECT_FALSE(blobs->next_token);
}

TEST(Deletion, S3BodyDigestAndFirstFailure) {
  // Quiet mode makes S3 report only the keys that failed, so an empty result means success. The
  // ampersand in the second key is escaped to keep the XML well formed.
  EXPECT_EQ(delete_objects_body({"a", "b&c"}),
            "<Delete><Quiet>true</Quiet><Object><Key>a</Key></Object><Object><Key>b&amp;c</Key></Object></Delete>");
  // The keys in the request choose the answer: "x" gets two failures, "m" a failure that names no
  // key, anything else a clean result.
  ScriptedServer server([](const Received& r, int) {
    if (r.body.find("<Key>x</Key>") != std::string::npos)
      return http_answer(200, "<DeleteResult><Error><Key>x</Key><Code>AccessDenied</Code><Message>one\ntwo</Message>"
                              "</Error><Error><Key>y</Key><Code>Other</Code></Error></DeleteResult>");
    if (r.body.find("<Key>m</Key>") != std::string::npos)
      return http_answer(200, "<DeleteResult><Error><Code>X</Code></Error></DeleteResult>");
    return http_answer(200, "<DeleteResult/>");
  });
  Store s3(server, Provider::AmazonS3);
  ASSERT_TRUE(s3.client->delete_objects("b", {"a"}).ok());
  const Received first = server.requests()[0];
  EXPECT_EQ(first.target, "/b?delete=");
  // The digest covers the exact bytes of the body, so even a harmless change to the XML that
  // delete_objects_body writes will alter this value.
  EXPECT_EQ(*first.header("content-md5"), "kr09joMOwMlnmHIATQxZjg==") << first.body;
  const Status failed = s3.client->delete_objects("b", {"x", "y"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(remote(failed.error())->code, "AccessDenied");
  // The first failure is reported and the second left out. Its message, "one\ntwo", is cut at the
  // line break, and its path names the key that failed and not the whole request.
  EXPECT_EQ(remote(failed.error())->message, "one");
  EXPECT_EQ(remote(failed.error())->path, "s3://b/x");
  const Status malformed = s3.client->delete_objects("b", {"m"});
  ASSERT_FALSE(malformed.ok());
  // An error entry without a key cannot be matched to an object, so the answer is treated as
  // unreadable.
  EXPECT_EQ(remote(malformed.error())->code, "MalformedResponse");
}

TEST(Deletion, BatchAnswersNeedOneStatusPerKey) {
  // A batch answers 200 as a whole, so the outcome depends on the statuses inside it. Two keys are
  // deleted in each row: a 404 counts as deleted, the first other failure gives the code, and
  // fewer than two statuses make the answer malformed. The rows also vary the line endings and
  // leave out the boundaries, which the reading of the statuses must tolerate.
  const struct {
    Provider::Kind kind;
    std::string answer;
    std::optional<std::string> code;
  } cases[] = {
      {Provider::GoogleCloudStorage, "--r\r\nHTTP/1.1 204 No Content\r\n--r\r\nHTTP/1.1 404 Not Found\r\n--r--", std::nullopt},
      {Provider::AzureBlobStorage, "--r\nHTTP/1.1 202 Accepted\n--r\nHTTP/1.1 404 Not Found\n--r--", std::nullopt},
      {Provider::GoogleCloudStorage, "HTTP/1.1 204 No Content\r\nHTTP/1.1 403 Forbidden\r\n", "AccessDenied"},
      {Provider::AzureBlobStorage, "HTTP/1.1 412 x\nHTTP/1.1 204 x\n", "Unknown"},
      // Fewer statuses than keys: the keys it does not mention may still be there.
      {Provider::GoogleCloudStorage, "HTTP/1.1 204 No Content\r\n", "MalformedResponse"},
      {Provider::AzureBlobStorage, "", "MalformedResponse"},
  };
  for (const auto& c : cases) {
    ScriptedServer server([&](const Received&, int) { return http_answer(200, c.answer); });
    // Azure gets a shared key because each deletion inside the batch is signed on its own, and the
    // body is searched for those signatures below.
    Store store(server, c.kind, c.kind == Provider::AzureBlobStorage
                                    ? StoreCredential(AzureSharedKey{"acct", std::string(32, 'k')})
                                    : StoreCredential(Anonymous{}));
    const Status deleted = store.client->delete_objects("bkt", {"a/b", "c"});
    if (!c.code) {
      EXPECT_TRUE(deleted.ok()) << deleted.error().display();
    } else {
      ASSERT_FALSE(deleted.ok()) << c.answer;
      EXPECT_EQ(remote(deleted.error())->code, *c.code) << c.answer;
    }
    const Received sent = only(server.requests());
    if (c.kind == Provider::GoogleCloudStorage) {
      EXPECT_EQ(sent.target, "/batch/storage/v1");
      // Google's inner path encodes the slash of "a/b", while the Azure path below keeps it as it
      // is.
      EXPECT_NE(sent.body.find("DELETE /storage/v1/b/bkt/o/a%2Fb HTTP/1.1"), std::string::npos);
      EXPECT_NE(sent.body.find("Content-ID: <tessmar-1>"), std::string::npos);
      // The two formats end differently: Google's body must not finish with a line break, and
      // Azure's must have one after the closing delimiter.
      EXPECT_FALSE(sent.body.ends_with("\r\n"));
    } else {
      EXPECT_NE(sent.body.find("DELETE /bkt/a/b HTTP/1.1\r\nx-ms-version: 2025-05-05\r\ncontent-length: 0\r\n"
                               "x-ms-date: "),
                std::string::npos)
          << sent.body;
      EXPECT_NE(sent.body.find("authorization: SharedKey acct:"), std::string::npos);
      EXPECT_TRUE(sent.body.ends_with("--\r\n"));
      // Compares the first 48 characters: 32 up to and including "batch_", then 16 zeros. What
      // follows in the boundary is left unchecked.
      EXPECT_EQ(sent.header("content-type")->substr(0, 48), "multipart/mixed; boundary=batch_0000000000000000");
    }
  }
}

// Creation is tried with the setting off, with and without a region, without the project Google
// needs, and against names already taken. The last two loops separate a bucket of one's own, which
// counts as success, from someone else's.
TEST(Buckets, CreationRequestsAndOwnedConflicts) {
  ScriptedServer server([](const Received&, int) { return http_answer(200); });
  Store refused(server, Provider::AmazonS3, Anonymous{}, [](ObjectSettings& s) { s.allow_bucket_creation = false; });
  // With creation switched off, a path below the bucket passes quietly and only the bucket itself
  // is refused. In neither case is anything sent, as the empty request list shows.
  EXPECT_TRUE(refused.client->create_bucket("data", "below/").ok());
  const Status denied = refused.client->create_bucket("data", "");
  ASSERT_FALSE(denied.ok());
  EXPECT_TRUE(denied.error().display().ends_with("the bucket data")) << denied.error().display();
  EXPECT_TRUE(server.requests().empty());

  Store s3(server, Provider::AmazonS3);
  ASSERT_TRUE(s3.client->create_bucket("b1", "").ok());
  // Takes effect on the same client from the next request on: the first creation has no body, the
  // second names the new region.
  s3.client->switch_region("eu-west-1");
  ASSERT_TRUE(s3.client->create_bucket("b2", "").ok());
  auto requests = server.requests();
  // Index 0 is the creation of b1, although the server is shared with the client above, because
  // that client sent nothing.
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].body,
            "<CreateBucketConfiguration><LocationConstraint>eu-west-1</LocationConstraint></CreateBucketConfiguration>");

  // Google creates buckets within a project, so without that setting the call fails.
  Store gs_without_project(server, Provider::GoogleCloudStorage);
  EXPECT_FALSE(gs_without_project.client->create_bucket("g", "").ok());

  // Google says conflict for a name anyone holds: a readable bucket is ours, any other is not.
  const std::string conflict = http_answer(409, R"({"error":{"code":409,"message":"taken","errors":[{"reason":"conflict"}]}})");
  // The status of the follow-up request for the bucket decides: 200 means it can be read and the
  // conflict is forgiven, 403 leaves the creation failed.
  for (const int check_status : {200, 403}) {
    ScriptedServer google([&](const Received& r, int) {
      return r.method == "POST" ? conflict : http_answer(check_status);
    });
    Store gs(google, Provider::GoogleCloudStorage, Anonymous{}, [](ObjectSettings& s) { s.google_project = "proj"; });
    gs.client->switch_region("europe-west1");
    const Status created = gs.client->create_bucket("g", "");
    EXPECT_EQ(created.ok(), check_status == 200);
    const auto sent = google.requests();
    EXPECT_EQ(sent[0].target, "/storage/v1/b?project=proj");
    // The region is sent in upper case, so "europe-west1" becomes "EUROPE-WEST1".
    EXPECT_EQ(sent[0].body, R"({"name":"g","location":"EUROPE-WEST1"})");
    EXPECT_EQ(sent[1].target, "/storage/v1/b/g");
  }
  // S3 and Azure say in the error code itself what kind of conflict it is, so all three rows have
  // status 409 and differ in the code alone.
  for (const auto& [kind, code, ok] : {std::tuple{Provider::AmazonS3, "BucketAlreadyOwnedByYou", true},
                                       std::tuple{Provider::AzureBlobStorage, "ContainerAlreadyExists", true},
                                       std::tuple{Provider::AmazonS3, "BucketAlreadyExists", false}}) {
    const std::string answer = std::string("<Error><Code>") + code + "</Code></Error>";
    ScriptedServer taken([&answer](const Received&, int) { return http_answer(409, answer); });
    Store store(taken, kind);
    const Status created = store.client->create_bucket("b", "");
    EXPECT_EQ(created.ok(), ok) << code;
    if (!ok) {
      EXPECT_NE(created.error().as<err::Conflict>(), nullptr);
    }
    if (kind == Provider::AzureBlobStorage) {
      // only() also shows that Azure's answer is settled without a second request, unlike
      // Google's.
      EXPECT_EQ(only(taken.requests()).target, "/b?restype=container");
      EXPECT_EQ(*only(taken.requests()).header("content-length"), "0");
    }
  }
}

}  // namespace objects_test
}  // namespace tessmar::s3
