// Bound conditions of dictionary replacement rules, cached per thread by
// rule, row layout and the message type and group they are bound with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "scalar/scalar.h"

namespace tessmar {
class Bound;
class Field;
class Term;
}  // namespace tessmar
namespace tessmar::fix::replacements {
struct ReplacementRule;
}

namespace tessmar::fix::latest {

/// The values of the parameters "msgtype" and "group"; only a value with a
/// text form counts, anything else binds the parameter null.
struct Bindings {
  Scalar msgtype;
  Scalar group;
};

/// The layout key of a row's children: their shape hash without metadata,
/// through the MurmurHash3 64-bit finaliser.
std::uint64_t layout_key(std::span<const tessmar::Field> children);

using SharedRule = std::shared_ptr<const replacements::ReplacementRule>;

/// The bound condition of a rule (its where term, or `term` in its place)
/// against a row layout, from this thread's cache when the same rule, term,
/// layout and parameters were met before. None when the term does not bind
/// or, for the rule's own condition, answers no boolean; that answer is
/// remembered too. Never fails. `term` must live as long as the rule.
std::shared_ptr<const Bound> bind_rule_condition(const SharedRule& rule, const tessmar::Term* term,
                                                 const tessmar::Field& layout, std::uint64_t key,
                                                 const Bindings& bindings);

/// How many layouts and conditions this thread's caches hold.
struct ConditionCacheCounts {
  std::size_t layouts = 0;
  std::size_t conditions = 0;
  /// How many bindings were attempted on this thread.
  std::uint64_t binds = 0;
};
ConditionCacheCounts condition_cache_counts();

/// Each cache holds at most this many entries.
inline constexpr std::size_t kConditionCacheLimit = 4096;

}  // namespace tessmar::fix::latest
