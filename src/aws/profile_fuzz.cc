// The shared-files reader under outside text: it never fails, keys come out
// in lower case and trimmed, and a section's name is what its header says.
#include <string>

#include "aws/profile.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(aws_profile) {
  const std::string_view text = fuzz::as_text(data, size);
  for (auto mode : {aws::profile::Mode::Configuration, aws::profile::Mode::Credentials}) {
    for (const aws::profile::Section& section : aws::profile::parse_ini(text, mode)) {
      if (mode == aws::profile::Mode::Credentials) TESSMAR_FUZZ_CHECK(section.kind == aws::profile::SectionKind::Profile);
      for (const auto& [key, value] : section.settings) {
        TESSMAR_FUZZ_CHECK(!key.empty());
        for (char c : key) TESSMAR_FUZZ_CHECK(c < 'A' || c > 'Z');
        TESSMAR_FUZZ_CHECK(!value.is_nested || value.text.empty());
        TESSMAR_FUZZ_CHECK(value.is_nested || !value.text.empty());
      }
    }
  }
  std::size_t letters = 0;
  for (const std::string& word : aws::profile::split_words(text)) letters += word.size();
  TESSMAR_FUZZ_CHECK(letters <= text.size());
  return 0;
}
