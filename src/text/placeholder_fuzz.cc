// Placeholder expansion of outside texts: whatever the text, an answer or a
// refusal; a text without "{{" comes back as it is.
#include "fuzz/fuzz.h"
#include "text/format.h"
#include "text/placeholder.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(expand_text) {
  const std::string_view input = fuzz::as_text(data, size);
  text::PlaceholderSettings settings;
  settings.variables = {{"a", Scalar::utf8("x")}, {"n", Scalar::i64(5)}, {"f", Scalar::f64(0.1)},
                        {"s", Scalar::serie({Scalar::i64(1)})}};
  const Result<Scalar> expanded = text::placeholder::expand_text(input, settings, "$");
  if (input.find("{{") == std::string_view::npos) {
    TESSMAR_FUZZ_CHECK(expanded.ok() && expanded->as_text() == input);
  }
  return 0;
}
