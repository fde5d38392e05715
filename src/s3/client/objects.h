// What the object operations of a store client answer: ranged reads, object
// metadata, the resumable object stream, listing pages and the cutter of an
// upload's input into parts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "iobase/byte_stream.h"
#include "scalar/scalar.h"
#include "s3/client/client.h"

namespace tessmar::s3 {

/// The answer of a ranged read that found the object.
struct RangeBody {
  std::unique_ptr<iobase::ByteReader> body;
  /// The whole object's length: the Content-Range total, or for a 200 the Content-Length.
  std::optional<std::uint64_t> object_length;
  std::optional<std::uint64_t> content_length;
  /// Bytes at the front of the body before the requested offset (a 200 ignored the range).
  std::uint64_t skip = 0;
};

struct ObjectMeta {
  std::optional<std::string> etag;
  std::optional<std::string> content_type;
  std::uint64_t size = 0;
  /// Google's object generation, when the store states one.
  std::optional<std::string> generation;
  /// Google's custom metadata, a record of text values in the order stated.
  std::optional<Scalar> custom_metadata;
};

/// A stream over an object's range that reopens the remainder after a
/// transient failure, only while the object stays the version it started on.
class ObjectReader final : public iobase::ByteReader {
 public:
  /// A missing object reads as no bytes, unless the caller knew it there
  /// (`missing_is_empty` false): then its absence is the not-found error.
  /// With a `version` the first request too asks for that version alone.
  static Result<std::unique_ptr<ObjectReader>> open(std::shared_ptr<StoreClient> client, std::string bucket,
                                                    std::string key, std::uint64_t offset,
                                                    std::optional<std::uint64_t> end, bool missing_is_empty = true,
                                                    std::optional<std::string> version = std::nullopt);
  Result<std::size_t> read(std::span<char> dest) override;

 private:
  ObjectReader() = default;
  std::shared_ptr<StoreClient> client_;
  std::string bucket_;
  std::string key_;
  std::unique_ptr<iobase::ByteReader> inner_;
  std::optional<std::uint64_t> end_;
  std::uint64_t start_ = 0;
  std::uint64_t delivered_ = 0;
  std::uint32_t retries_ = 0;
  /// The version the first answer named ("etag" or "x-goog-generation").
  std::optional<std::string> version_;
};

struct ListedObject {
  std::string key;
  std::uint64_t size = 0;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
};

struct ListPage {
  std::vector<ListedObject> objects;
  std::vector<std::string> prefixes;
  std::optional<std::string> next_token;
  bool truncated = false;
};

/// An S3 listing's "Key" or "Prefix" text as a key: URL-decoded when the
/// answer says so and the result is UTF-8, else as received.
std::string decode_listed_name(std::string_view text, bool url_encoded);

/// A successful listing answer of the provider read into a page, or why it could not be.
BasicResult<ListPage, std::string> parse_list_page(Provider provider, std::string_view body);

/// The sub-request statuses of a Google or Azure batch answer: how many it
/// holds, and the first that failed (a 404 is a success).
struct BatchStatuses {
  std::size_t count = 0;
  std::optional<std::uint16_t> first_failure;
};
BatchStatuses read_batch_statuses(std::string_view body);

/// The DeleteObjects body of the keys.
std::string delete_objects_body(const std::vector<std::string>& keys);

/// Cuts an upload's input into parts of one size into one reused buffer.
class PartSource {
 public:
  PartSource(iobase::ByteReader& reader, std::uint64_t part_size, std::uint64_t total)
      : reader_(reader), part_size_(part_size), total_(total), remaining_(total) {}
  /// The next part in the buffer, or none after the last.
  Result<std::optional<std::string_view>> next_part(std::string& buffer);
  std::uint64_t delivered() const { return total_ - remaining_; }

 private:
  iobase::ByteReader& reader_;
  std::uint64_t part_size_;
  std::uint64_t total_;
  std::uint64_t remaining_;
};

/// The part size a provider accepts for a configured one.
std::uint64_t clamp_part_size(Provider provider, std::uint64_t configured);

/// Reads and drops what is left of a body, up to about `limit` bytes.
void drain_body(iobase::ByteReader& body, std::uint64_t limit);

/// The first header of the name, compared without ASCII case.
const std::string* first_header_value(const http::HeaderList& headers, std::string_view name);
/// An input-output error of the kind with the message.
Error store_io_error(IoKind kind, std::string message);
/// The refusal of a request naming the version of an object a call read,
/// which another writer has since replaced or removed: nothing of the
/// refused request was stored.
Error changed_meanwhile(std::string_view location);
bool is_changed_meanwhile(const Error& error);
/// The value as 16 lower-case hexadecimal digits.
std::string hex_digits16(std::uint64_t value);

}  // namespace tessmar::s3
