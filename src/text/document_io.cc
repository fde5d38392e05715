/*
 * Turns a byte reader into decoded values by choosing a decoder for the given format. One entry
 * point demands a single result and the other collects a list; both hand the same limits to the
 * decoder they pick. JSON is handled here through a sequence reader that is pulled value by value,
 * while the other formats are mostly passed on to their own modules.
 */
#include "text/document_io.h"

#include <memory>
#include <optional>
#include <utility>

#include "codec/decode_limits.h"
#include "iobase/byte_stream.h"
#include "json/stream.h"
#include "scalar/scalar.h"
#include "toml/toml.h"
#include "yaml/reader.h"

namespace tessmar::text::io {
namespace {

// The JSON sequence reader owns its source; the caller keeps this one.
class Borrowed final : public iobase::ByteReader {
 public:
  // Keeps only a reference, so destroying the sequence reader leaves the caller's source alive;
  // that source must outlive this object.
  explicit Borrowed(iobase::ByteReader& source) : source_(source) {}
  Result<std::size_t> read(std::span<char> dest) override { return source_.read(dest); }

 private:
  iobase::ByteReader& source_;
};

Error json_error(std::uint64_t position, const char* reason) { return Error(err::Codec{"json", position, reason}); }

Result<Scalar> one_json_value(iobase::ByteReader& reader, const codec::DecodeLimits& limits) {
  json::JsonSequenceReader values(std::make_unique<Borrowed>(reader), limits);
  // An empty optional means the input ended, whereas a filled one may still hold a decoding error,
  // so both must be tested.
  std::optional<Result<Scalar>> first = values.next();
  if (!first) return json_error(0, "expected one JSON value");
  if (!first->ok()) return first->error();
  // A good first value is not enough: only asking for another shows whether the input ends there.
  // If that second read fails, its own error is returned in place of the trailing data message.
  std::optional<Result<Scalar>> second = values.next();
  if (!second) return std::move(*first);
  if (!second->ok()) return second->error();
  return json_error(values.value_start(), "expected one JSON value but found trailing data");
}

}  // namespace

Result<Scalar> decode_documents(iobase::ByteReader& reader, Format format, const codec::DecodeLimits& limits) {
  switch (format) {
    case Format::Json: return one_json_value(reader, limits);
    case Format::JsonLines: {
      TM_ASSIGN_OR_RETURN(std::vector<Scalar> lines, json::read_lines_with_limits(reader, limits));
      // Wraps the lines into one value, so even a single line comes back as a sequence of one.
      return Scalar::serie(std::move(lines));
    }
    case Format::Yaml: {
      yaml::YamlReader documents = yaml::YamlReader::over(reader, limits);
      return yaml::decode_one_document(documents, false);
    }
    case Format::Toml: return toml::decode_reader(reader, limits);
  }
  return json_error(0, "expected one JSON value");
}

Result<std::vector<Scalar>> decode_all_documents(iobase::ByteReader& reader, Format format,
                                                 const codec::DecodeLimits& limits) {
  switch (format) {
    case Format::Json: {
      json::JsonSequenceReader values(std::make_unique<Borrowed>(reader), limits);
      std::vector<Scalar> all;
      // Stops at the first bad value and returns its error; the values collected before it are
      // dropped.
      while (std::optional<Result<Scalar>> value = values.next()) {
        if (!value->ok()) return value->error();
        all.push_back(std::move(*value).value());
      }
      return all;
    }
    case Format::JsonLines: return json::read_lines_with_limits(reader, limits);
    case Format::Yaml: return yaml::decode_documents(yaml::YamlReader::over(reader, limits));
    // Leaves the switch for the code below, which decodes one document and puts it in a list of
    // one.
    case Format::Toml: break;
  }
  TM_ASSIGN_OR_RETURN(Scalar document, toml::decode_reader(reader, limits));
  std::vector<Scalar> all;
  all.push_back(std::move(document));
  return all;
}

}  // namespace tessmar::text::io
