// The scheme of a URI: one of the known schemes or a custom name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessmar {

/// The schemes the URI model knows by name, in table order.
enum class KnownScheme : std::uint8_t {
  Arrow, Spark, Polars, Pandas, Iceberg, File, Memory, Http, Https, S3, Gs, Abfs, Postgres, Glue,
  S3Tables,
};

/// A URI scheme: a known scheme, or a custom name kept as written.
class UriScheme {
 public:
  explicit UriScheme(KnownScheme known) : known_(known) {}
  /// A known scheme when the text names one (ASCII case ignored), else a custom name.
  static UriScheme from_name(std::string_view text);

  /// The canonical lower-case name of a known scheme, or the custom text.
  std::string_view name() const;
  /// The known scheme, or none for a custom name.
  std::optional<KnownScheme> known() const { return known_; }
  /// Whether this is that known scheme.
  bool is(KnownScheme known) const { return known_ == known; }

 private:
  explicit UriScheme(std::string custom) : custom_(std::move(custom)) {}

  std::optional<KnownScheme> known_;
  std::string custom_;
};

/// The canonical name of a known scheme ("s3tables").
std::string_view known_scheme_name(KnownScheme known);

}  // namespace tessmar
