// The digest algorithms by name.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/error.h"

namespace tessmar {

/// A digest algorithm of the xxHash family.
enum class DigestAlgorithm : std::uint8_t { Xxh32, Xxh64, Xxh3_64, Xxh3_128 };

namespace digest_algorithm {

/// The algorithm a name means ("xxh3" is xxh3-64), ASCII case and surrounding
/// white space ignored; else a `Parse` error of target "digest algorithm".
Result<DigestAlgorithm> parse(std::string_view text);
/// The canonical name ("xxh3-128").
std::string_view name(DigestAlgorithm algorithm);

}  // namespace digest_algorithm
}  // namespace tessmar
