#include "uri/uri_scheme.h"

#include <iterator>

#include "ascii/ascii_case.h"

namespace tessmar {
namespace {

struct SchemeRow {
  std::string_view name;
  std::string_view metadata_name;
};

constexpr SchemeRow kKnown[] = {
    {"http", "HTTP"},         {"https", "HTTP"},           {"file", "FILE"},
    {"urn", "URN"},           {"arn", "ARN"},              {"postgres", "POSTGRES"},
    {"postgresql", "POSTGRESQL"}, {"mysql", "MYSQL"},      {"arrow", "ARROW"},
    {"sql", "SQL"},           {"glue", "GLUE"},            {"iceberg", "ICEBERG"},
    {"fix", "FIX"},           {"field", "FIELD"},          {"digest", "DIGEST"},
    {"identity", "IDENTITY"}, {"partition", "PARTITION"},  {"transform", "TRANSFORM"},
    {"s3", "S3"},             {"s3a", "S3A"},              {"s3n", "S3N"},
    {"s3tables", "S3TABLES"}, {"gs", "GS"},                {"gcs", "GCS"},
    {"az", "AZ"},             {"abfs", "ABFS"},            {"abfss", "ABFSS"},
    {"wasb", "WASB"},         {"wasbs", "WASBS"},          {"spark", "SPARK"},
    {"polars", "POLARS"},     {"pandas", "PANDAS"},        {"python", "PYTHON"},
};
static_assert(std::size(kKnown) == kKnownSchemeCount);

}  // namespace

std::string_view known_scheme_name(KnownScheme known) { return kKnown[static_cast<std::size_t>(known)].name; }

std::string_view known_metadata_name(KnownScheme known) {
  return kKnown[static_cast<std::size_t>(known)].metadata_name;
}

UriScheme UriScheme::from_name(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kKnown); ++i) {
    if (ascii::equal_ignore_case(kKnown[i].name, text)) return UriScheme(static_cast<KnownScheme>(i));
  }
  return UriScheme(ascii::lower(text));
}

std::string_view UriScheme::name() const {
  return known_ ? known_scheme_name(*known_) : std::string_view(custom_);
}

std::string UriScheme::metadata_name() const {
  return known_ ? std::string(known_metadata_name(*known_)) : ascii::upper(custom_);
}


}  // namespace tessmar
