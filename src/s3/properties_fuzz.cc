// Property pairs under outside text, one "name=value" per line, read as a
// location's query would be: never a crash, and a value refused by its
// reader or a name an untrusted producer may not set names the property.
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "s3/properties.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(store_properties) {
  const std::string_view text = fuzz::as_text(data, size);
  std::vector<s3::Property> pairs;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    start = end + 1;
  }
  for (s3::Trust trust : {s3::Trust::Trusted, s3::Trust::Untrusted}) {
    (void)s3::StoreOptions::from_properties(pairs, trust);
    s3::StoreProperties record;
    s3::StoreOptions options = s3::StoreOptions::defaults();
    for (const auto& [name, value] : pairs) {
      const std::string key = s3::properties::normalize_key(name);
      if (value.empty()) continue;
      auto applied = s3::StoreOptions::set_property(options, key, name, value, record, trust);
      if (!applied.ok()) {
        if (const auto* io = applied.error().as<err::Io>()) {
          TESSMAR_FUZZ_CHECK(io->error.message.find(name) != std::string::npos);
        }
        break;
      }
      options = std::move(applied).value();
    }
  }
  return 0;
}
