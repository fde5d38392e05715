// The scheme of a URI: one of the known schemes or a custom name. The same
// value names the namespace of a metadata key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessmar {

/// The schemes the URI model knows by name, in table order.
enum class KnownScheme : std::uint8_t {
  Http, Https, File, Urn, Arn, Postgres, Postgresql, Mysql, Arrow, Sql, Glue, Iceberg, Fix, Field,
  Digest, Identity, Partition, Transform, S3, S3a, S3n, S3Tables, Gs, Gcs, Az, Abfs, Abfss, Wasb,
  Wasbs, Spark, Polars, Pandas, Python,
};

/// The number of known schemes.
inline constexpr std::size_t kKnownSchemeCount = static_cast<std::size_t>(KnownScheme::Python) + 1;

/// The metadata name of a known scheme ("S3TABLES"; "HTTP" for https).
std::string_view known_metadata_name(KnownScheme known);

/// A URI scheme: a known scheme, or a custom name kept in ASCII lower case.
class UriScheme {
 public:
  UriScheme(KnownScheme known) : known_(known) {}  // NOLINT: a known scheme is a scheme
  /// A known scheme when the text names one (ASCII case ignored), else a
  /// custom name in lower case. The text is not checked: see `fs::uri::parse_scheme`.
  static UriScheme from_name(std::string_view text);

  /// The canonical lower-case name of a known scheme, or the custom text.
  std::string_view name() const;
  /// The upper-case name of the scheme as a metadata namespace ("HTTP" for
  /// both http and https, "PARQUET" for the custom scheme parquet).
  std::string metadata_name() const;
  /// The metadata name of a known scheme, none for a custom one.
  std::optional<std::string_view> static_metadata_name() const {
    if (!known_) return std::nullopt;
    return known_metadata_name(*known_);
  }
  /// The known scheme, or none for a custom name.
  std::optional<KnownScheme> known() const { return known_; }
  /// Whether this is that known scheme.
  bool is(KnownScheme known) const { return known_ == known; }
  /// Whether keys of this namespace live under "HTTP".
  bool is_http() const { return known_ == KnownScheme::Http || known_ == KnownScheme::Https; }

  friend bool operator==(const UriScheme&, const UriScheme&) = default;

 private:
  explicit UriScheme(std::string custom) : custom_(std::move(custom)) {}

  std::optional<KnownScheme> known_;
  std::string custom_;
};

/// The namespace of a metadata key: the same values as the scheme of a location.
using MetadataNamespace = UriScheme;

/// The canonical name of a known scheme ("s3tables").
std::string_view known_scheme_name(KnownScheme known);

}  // namespace tessmar
