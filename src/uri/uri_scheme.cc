#include "uri/uri_scheme.h"

#include <iterator>

#include "ascii/ascii_case.h"

namespace tessmar {
namespace {

constexpr std::string_view kKnownNames[] = {
    "arrow", "spark", "polars", "pandas", "iceberg", "file", "memory", "http", "https",
    "s3",    "gs",    "abfs",   "postgres", "glue",  "s3tables",
};
static_assert(std::size(kKnownNames) == static_cast<std::size_t>(KnownScheme::S3Tables) + 1);

}  // namespace

std::string_view known_scheme_name(KnownScheme known) {
  return kKnownNames[static_cast<std::size_t>(known)];
}

UriScheme UriScheme::from_name(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kKnownNames); ++i) {
    if (ascii::equal_ignore_case(kKnownNames[i], text)) return UriScheme(static_cast<KnownScheme>(i));
  }
  return UriScheme(std::string(text));
}

std::string_view UriScheme::name() const {
  return known_ ? known_scheme_name(*known_) : std::string_view(custom_);
}

}  // namespace tessmar
