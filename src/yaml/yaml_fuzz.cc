// The YAML reader under outside text and small limits: every document that
// reads and can be written, in flow and in block style, reads back as one
// equal document; and a stream handed out a few bytes a read decodes exactly
// as the same bytes in memory.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "scalar/scalar.h"
#include "yaml/reader.h"
#include "yaml/yaml.h"

using namespace tessmar;

namespace {

// Small enough that a billion laughs or deep nesting meets a limit fast.
const codec::DecodeLimits kLimits{64, 1 << 20, 20'000, 16};

void written_reads_back(const Scalar& document, codec::Indent indent) {
  std::string text;
  const Status written = yaml::encode_to_vec(document, text, indent);
  if (!written.ok()) {
    TESSMAR_FUZZ_CHECK(written.error().kind() == ErrorKind::Codec);
    return;
  }
  const Result<std::vector<Scalar>> again = yaml::decode_documents(text);
  TESSMAR_FUZZ_CHECK(again.ok() && again->size() == 1 && (*again)[0] == document);
}

class Trickle final : public iobase::ByteReader {
 public:
  Trickle(std::string_view bytes, std::size_t step) : bytes_(bytes), step_(step) {}
  Result<std::size_t> read(std::span<char> dest) override {
    const std::size_t n = std::min({dest.size(), step_, bytes_.size() - at_});
    std::memcpy(dest.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t step_;
  std::size_t at_ = 0;
};

}  // namespace

TESSMAR_FUZZ_TARGET(yaml) {
  const Result<std::vector<Scalar>> documents = yaml::decode_documents(fuzz::as_text(data, size), kLimits);
  if (!documents.ok()) {
    TESSMAR_FUZZ_CHECK(documents.error().kind() == ErrorKind::Codec);
    return 0;
  }
  for (const Scalar& document : *documents) {
    written_reads_back(document, codec::Indent::compact());
    written_reads_back(document, codec::Indent{});
    written_reads_back(document, codec::Indent::of_spaces(5));
  }
  return 0;
}

// The first byte picks how many bytes a read gives (1 to 8); the rest is the stream.
TESSMAR_FUZZ_TARGET(yaml_stream) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 8;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  const Result<std::vector<Scalar>> in_memory = yaml::decode_documents(text, kLimits);
  yaml::DocumentStream stream = yaml::open_document_stream(std::make_unique<Trickle>(text, step), kLimits);
  const Result<std::vector<Scalar>> streamed = stream.decode_all_documents();
  TESSMAR_FUZZ_CHECK(in_memory.ok() == streamed.ok());
  if (in_memory.ok()) {
    TESSMAR_FUZZ_CHECK(*in_memory == *streamed);
  } else {
    TESSMAR_FUZZ_CHECK(in_memory.error().display() == streamed.error().display());
  }
  yaml::YamlReader one = yaml::YamlReader::from_reader(std::make_unique<Trickle>(text, step), kLimits);
  const Result<Scalar> first = yaml::decode_one_document(one, true);
  const Result<Scalar> first_in_memory = yaml::decode_with_limits(text, kLimits);
  TESSMAR_FUZZ_CHECK(first.ok() == first_in_memory.ok());
  if (!first.ok()) TESSMAR_FUZZ_CHECK(first.error().display() == first_in_memory.error().display());
  return 0;
}
