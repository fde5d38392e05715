// Time zones as small numbers: the zone-free marker, UTC, fixed offsets by
// whole minutes, the built-in named zones with their daylight-saving rules,
// and names registered by the process.
//
// Registry identifiers depend on the order in which names are first seen, so
// they mean nothing outside the process: every form of a zone that leaves it
// carries the zone's name.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar {

enum class TimeUnit : std::uint8_t;

/// When saving time begins or ends in a year.
struct SavingRule {
  std::int32_t time_of_day;  ///< seconds after midnight of the chosen day
  std::uint8_t month;        ///< 1 to 12
  std::uint8_t week;         ///< 1 to 4: the first to fourth such weekday; 5: the last one
  std::uint8_t weekday;      ///< 0 Sunday to 6 Saturday
  std::uint8_t basis;        ///< one of the `kBasis...` values
  static constexpr std::uint8_t kBasisUtc = 0;
  static constexpr std::uint8_t kBasisStandard = 1;
  static constexpr std::uint8_t kBasisWall = 2;
  /// On an end rule: the zone has no saving rules.
  static constexpr std::uint8_t kNoRules = 255;
};

/// One built-in zone: its name, abbreviations, standard offset and saving rules.
struct BuiltinZone {
  std::string_view name;
  std::string_view standard_abbreviation;
  std::optional<std::string_view> saving_abbreviation;  ///< absent without saving rules
  std::int32_t standard_offset;  ///< seconds east of UTC outside saving time
  std::int32_t saving;           ///< seconds added during saving time
  SavingRule start;
  SavingRule end;
  /// Whether the zone ever observes saving time.
  constexpr bool has_saving_rules() const { return end.basis != SavingRule::kNoRules; }
};

/// An alias name and the name of the zone it stands for.
struct ZoneAlias {
  std::string_view alias;
  std::string_view zone;
};

/// A time zone: a 32-bit identifier. Equal zones have equal identifiers.
class Timezone {
 public:
  static constexpr std::uint32_t kNaiveId = 1;
  static constexpr std::uint32_t kUtcId = 2;
  static constexpr std::uint32_t kFirstOffsetId = 3;
  static constexpr std::uint32_t kLastOffsetId = 2881;
  static constexpr std::uint32_t kZeroOffsetId = 1442;
  static constexpr std::uint32_t kFirstBuiltinId = 2882;
  /// The last built-in identifier produced; the built-in "UTC" entry answers `kUtcId`.
  static constexpr std::uint32_t kLastBuiltinId = 2953;
  static constexpr std::uint32_t kFirstRegistryId = 2955;
  /// How many names the process registry holds at most.
  static constexpr std::uint32_t kRegistryCapacity = 65536;
  /// The longest name the registry retains, in bytes.
  static constexpr std::size_t kMaxNameBytes = 255;

  /// The zone-free marker.
  constexpr Timezone() : id_(kNaiveId) {}
  static constexpr Timezone naive() { return Timezone(kNaiveId); }
  static constexpr Timezone utc() { return Timezone(kUtcId); }
  /// A fixed offset east of UTC in whole minutes (−1439 to 1439); zero is UTC.
  static Result<Timezone> fixed_offset(int minutes);
  /// A fixed offset east of UTC in seconds: within 24 hours and a whole number of minutes.
  static Result<Timezone> from_offset_seconds(std::int64_t seconds);
  /// The zone a text names ("NAIVE", "UTC", "+05:30", "Europe/Paris", an alias,
  /// or any other name, which is registered). Fails with target "timezone".
  static Result<Timezone> parse(std::string_view text);
  /// `parse` of a shared text (the zone text of an Arrow timestamp type).
  static Result<Timezone> parse_wrapper(const std::shared_ptr<const std::string>& text);
  /// The built-in zone of exactly that name, else the registry entry of that
  /// exact name, created when absent.
  static Result<Timezone> intern(std::string_view name);
  /// The zone of an identifier; the caller vouches that it was produced in this process.
  static constexpr Timezone from_id(std::uint32_t id) { return Timezone(id); }

  constexpr std::uint32_t id() const { return id_; }
  constexpr bool is_naive() const { return id_ == kNaiveId; }
  constexpr bool is_utc() const { return id_ == kUtcId; }
  constexpr bool is_fixed_offset() const { return id_ >= kFirstOffsetId && id_ <= kLastOffsetId; }
  /// One of the built-in named zones (UTC aside).
  constexpr bool is_builtin() const { return id_ >= kFirstBuiltinId && id_ <= kLastBuiltinId; }
  /// A name kept by the process registry, without offset rules.
  constexpr bool is_registered() const { return id_ >= kFirstRegistryId; }
  /// Whether offsets are known: UTC, a fixed offset or a built-in zone.
  constexpr bool has_rules() const { return is_utc() || is_fixed_offset() || is_builtin(); }

  /// The zone's name: "NAIVE", "UTC", "+05:30", or the zone's own name.
  std::string name() const;
  /// The name without a copy; it lives as long as the process.
  std::string_view name_view() const;
  /// The name as a shared text, cheap to copy.
  std::shared_ptr<const std::string> shared_name() const;
  /// "Timezone(\"UTC\")".
  std::string debug() const;

  /// Orders zones by the bytes of their names, a prefix first.
  static int compare(Timezone a, Timezone b);

  /// XXH3-64 (seed 0) of the name's bytes: the same in every process.
  std::uint64_t stable_hash() const;

  /// The built-in row of this zone (UTC has the row "UTC"); null otherwise.
  const BuiltinZone* builtin_zone() const;
  /// The offset east of UTC outside saving time; none without rules.
  std::optional<std::int32_t> standard_offset() const;
  /// The offset east of UTC in force at an instant (epoch seconds); none without rules.
  std::optional<std::int32_t> utc_offset_at(std::int64_t epoch) const;
  /// Whether saving time is in force at an instant; none without rules.
  std::optional<bool> is_saving_at(std::int64_t epoch) const;
  /// The abbreviation in use at an instant; none for fixed offsets and zones without rules.
  std::optional<std::string_view> abbreviation_at(std::int64_t epoch) const;
  /// Whether the zone ever observes saving time.
  bool observes_saving() const;
  /// The local reading (epoch seconds) of a UTC instant; none without rules
  /// or when it leaves the signed 64-bit range.
  std::optional<std::int64_t> into_local(std::int64_t epoch) const;
  /// The UTC instant a local reading names; none without rules or when it
  /// leaves the signed 64-bit range. Just after a transition the reading
  /// resolves with the offset in force at the instant it names.
  std::optional<std::int64_t> into_utc(std::int64_t local) const;

  /// The name a registry identifier stands for.
  static std::string_view registered_name(std::uint32_t id);
  /// The index (0 to 72) of the built-in entry of exactly that name.
  static std::optional<std::size_t> lookup_builtin_name(std::string_view name);
  /// The built-in zone a name names, exactly first, then ignoring ASCII case.
  static std::optional<Timezone> lookup_builtin_name_folded(std::string_view name);
  /// The saving in force at an instant (epoch seconds): the row's saving or 0.
  static std::int32_t saving_at(const BuiltinZone& zone, std::int64_t instant);
  /// The instant (epoch seconds) at which a rule applies in a year.
  static std::int64_t transition_instant(const SavingRule& rule, std::int64_t year,
                                         std::int32_t standard_offset, std::int32_t saving);

  friend constexpr bool operator==(Timezone a, Timezone b) { return a.id_ == b.id_; }

 private:
  constexpr explicit Timezone(std::uint32_t id) : id_(id) {}
  std::uint32_t id_;
};

namespace timezone {

/// The 73 built-in zones, sorted by the bytes of their names; "UTC" last.
std::span<const BuiltinZone> builtin_zones();
/// The 49 aliases, sorted by the bytes of the alias.
std::span<const ZoneAlias> aliases();
/// The zone of a built-in entry (0 to 72); the last entry, "UTC", is `Timezone::utc()`.
Timezone builtin_at(std::size_t index);
/// The zone name an alias stands for, matched exactly first, then ignoring ASCII case.
std::optional<std::string_view> resolve_alias(std::string_view name);
/// The parse error for a conversion a zone without rules cannot make.
Error no_rules_error(Timezone zone);
/// The UTC count, in the same unit, of a wall-clock `count` of `unit`s in
/// `zone`. Fails at "$.timezone" for a unit without a fixed second width (day,
/// the interval layouts) and for a result outside 64 bits, and with
/// `no_rules_error` for the naive zone and registered names.
Result<std::int64_t> timestamp_local_to_utc(std::int64_t count, TimeUnit unit, Timezone zone);

}  // namespace timezone

}  // namespace tessmar
