// The YAML reader under outside text: every document that reads and can be
// written, in flow and in block style, reads back as one equal document.
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "scalar/scalar.h"
#include "yaml/yaml.h"

using namespace tessmar;

namespace {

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

}  // namespace

TESSMAR_FUZZ_TARGET(yaml) {
  const Result<std::vector<Scalar>> documents = yaml::decode_documents(fuzz::as_text(data, size));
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
