// Enrichment, the last step of building a message: the fields the registry
// derives and the message leaves out are derived and written as one batch,
// then the identities are settled. What a registry derives is compiled once
// into its plan: the standard set of 29 is computed directly, any other
// through the expression language.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "expression/bound.h"
#include "fix/enrich/derived_fields.h"
#include "fix/msg/message.h"
#include "fix/registry.h"

namespace tessmar::fix::enrich {

/// One column of the working schema.
struct DerivationInput {
  enum class Kind : std::uint8_t { Field, Group, Unresolved };
  tessmar::Field field = tessmar::Field(SmallString(), DataType(), true);
  Kind kind = Kind::Unresolved;
  /// The field's tag, or the group's counter tag.
  std::uint32_t tag = 0;
};

/// One derived field, bound against the working schema.
struct Derivation {
  tessmar::Field field = tessmar::Field(SmallString(), DataType(), true);
  /// None for a system field whose term does not bind: it never derives.
  std::optional<Bound> bound;
  /// The value when every input is null.
  std::optional<Scalar> default_value;
  std::vector<std::uint64_t> dependencies;
  std::uint64_t target = 0;
  std::uint32_t tag = 0;
};

/// The compiled derived fields of one registry.
struct DerivationPlan {
  std::vector<Derivation> derivations;  ///< ascending tag
  std::vector<DerivationInput> inputs;  ///< names in the order first met
  /// The inputs the derivations of the system's own fields (65000 to 65099) read.
  std::vector<std::uint64_t> system_dependencies;
  /// The registry derives exactly the standard set: computed by `standard_pass`.
  bool standard = false;
  /// Of a standard plan: bit i when the tag of standard row i has
  /// replacements, so that a write of it re-derives the content row.
  std::uint32_t standard_rows_replaced = ~std::uint32_t{0};
};

/// Why a plan could not be built.
struct PlanFailure {
  std::string path;
  std::string reason;
};

/// What a registry's plan cell holds: a plan or its failure.
struct PlanCell {
  std::shared_ptr<const DerivationPlan> plan;
  std::optional<PlanFailure> failure;
};

/// Compiles the registry's `FIX:derivation` texts; the first problem met is
/// the failure.
PlanCell build_derivation_plan(const FixRegistry& registry);

/// The registry's plan cell, built on first use.
std::shared_ptr<const PlanCell> plan_of(const FixRegistry& registry);

/// The input's value in the message; null where it states none.
Scalar read_input(const DerivationInput& input, const FixMsg& message);

/// The derivation over one value per input; none when it derives nothing.
std::optional<Scalar> evaluate_derivation(const Derivation& derivation, const std::vector<Scalar>& values);

/// One value per input: read for the inputs the system fields' derivations
/// read, null for the others.
std::vector<Scalar> read_system_inputs(const DerivationPlan& plan, const FixMsg& message);

/// Writes the entries as if each were set by tag, in one batch; entries that
/// do not resolve, that their field refuses or that aim at `sourceurl`
/// (65026) are skipped. Settles the identities when it wrote something.
Status apply_derived_values(FixMsg& message, const std::vector<DerivedEntry>& entries);

/// The message with its derived fields filled and its identities settled;
/// the plan's failure when the registry's plan did not build.
Result<FixMsg> enrich_message(const FixRegistry& registry, FixMsg message);

}  // namespace tessmar::fix::enrich
