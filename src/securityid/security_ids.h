// The identifiers of one instrument: at most one per source, in source order.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "scalar/scalar.h"
#include "securityid/securityid.h"
#include "securityid/small_vector.h"

namespace tessmar {

namespace fix {
struct OperationEventData;
}  // namespace fix
namespace fix::msg {
struct Anomaly;
}  // namespace fix::msg

/// A set of identifiers sorted by source name (bytes, a prefix first), one per
/// source; two live inline, more spill to the heap.
class SecurityIds {
 public:
  /// Where a source key was found, or where it would be inserted.
  struct Position {
    std::size_t index;
    bool found;
  };

  /// Binary search by source key.
  Position search(std::string_view source_key) const;
  /// The identifier under a source given as any text `SecurityIdSource::parse`
  /// reads, or none (also when the text is no source).
  const SecurityId* get(std::string_view source) const;
  /// Adds the identifier unless its source is taken; true when added.
  bool insert(SecurityId id);
  /// Adds the identifier or replaces the one under its source; true when the set changed.
  bool set(SecurityId id);

  /// Removes the identifier under a source key; true when one was held.
  bool remove(std::string_view source_key);

  /// The national identifier a canonical ISIN embeds (CUSIP for US and CA,
  /// SEDOL for GB, IE, GG, JE and IM, WKN for DE, VALOR for CH and LI), or none.
  static std::optional<SecurityId> national_number(std::string_view isin);
  /// Adds the national number of the facts' ISIN to their identifiers unless
  /// its source is stated already; an ISIN that does not parse adds nothing.
  static void add_national_number(fix::OperationEventData& facts);
  /// Adds the identifier a message states; a refused value or a second,
  /// different value under a stated source becomes an anomaly under `label`.
  void add_stated(std::vector<fix::msg::Anomaly>& anomalies, std::string_view label,
                  const SecurityIdSource& source, std::string_view value);

  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  const SecurityId* begin() const { return ids_.begin(); }
  const SecurityId* end() const { return ids_.end(); }
  /// The identifiers as a sorted map of source name to identifier text, both
  /// strings, in stored order; the empty sorted map when there are none.
  Scalar to_scalar() const;

  /// Whether the identifiers live inside the set.
  bool is_inline() const { return ids_.is_inline(); }

  friend bool operator==(const SecurityIds&, const SecurityIds&) = default;

 private:
  SmallVector<SecurityId, 2> ids_;
};

}  // namespace tessmar
