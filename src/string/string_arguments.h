// String data type keywords and their bracketed arguments in data type text:
// the eighteen leaves, their spellings, the charset that restates a leaf in
// another family and the bound of the fixed and sized leaves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "error/error.h"

namespace tessmar {
class Charset;
class DataType;
namespace parser {
class Parser;
}  // namespace parser

namespace string {

/// A string leaf (0 utf8 ... 17 sized_cp1252) and the number of a bounded
/// leaf: the width of a fixed leaf, the maximum of a sized one, else 0.
struct LeafBound {
  std::uint8_t leaf = 0;
  std::uint32_t bound = 0;
};

/// A loose key that names a string leaf.
struct LeafSpelling {
  std::string_view key;
  std::uint8_t leaf;
};

/// The charset-free spellings ("string", "largestring", ...), then the
/// spellings that name their charset, in the order `leaf_from_key` reads them.
std::span<const LeafSpelling> charset_free_spellings();
std::span<const LeafSpelling> charset_named_spellings();

/// The layout position (0 plain ... 5 sized) named by a charset-free key
/// ("string", "largestring", "fixedstring", ...); that is also its utf8 leaf.
std::optional<std::uint8_t> charset_free_layout(std::string_view loose_key);
/// The leaf a loose key names: the charset-free keys first, then the keys
/// that name their charset ("largeasciiview", "windows1252", ...).
std::optional<std::uint8_t> leaf_from_key(std::string_view loose_key);

/// The leaf of the same layout in a charset's family (utf-8, us-ascii,
/// windows-1252), a bounded leaf re-checked with its number; other charsets
/// are refused (kind "string").
Result<LeafBound> restate_in_charset(LeafBound leaf, Charset charset);
/// A bound on a leaf: fixed and sized keep their layout, a plain leaf becomes
/// the sized leaf of its charset, the others refuse any bound; 0 is refused.
Result<LeafBound> apply_bound(std::uint8_t leaf, std::uint32_t bound);
/// A fixed or sized leaf requires a bound; others take one through `apply_bound`.
Result<LeafBound> expect_string_datatype(std::uint8_t leaf, std::optional<std::uint32_t> bound);
/// The string data type of a leaf and its bound.
DataType string_datatype(LeafBound leaf);

/// The optional bracketed arguments after a leaf keyword: a bound, or (after
/// a charset-free keyword only) a charset optionally followed by a bound.
Result<DataType> parse_leaf_arguments(parser::Parser& parser, std::uint8_t leaf, bool charset_free);
/// An unsigned 32-bit bound, described as a byte width (fixed leaves) or a
/// maximum byte length.
Result<std::uint32_t> parse_bound_argument(parser::Parser& parser, bool fixed);

}  // namespace string
}  // namespace tessmar
