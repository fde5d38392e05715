/*
 * Relates an incoming message to the live message of its chain in one of two ways. When both state
 * the same session event, the higher ranked one becomes the base and takes from the other the row
 * content, statement tags and facts it lacks. Otherwise the message is restated as the successor:
 * parent and client order are written first, then the execution clock, predecessor, sequence
 * number and inherited facts. On both paths identities are derived again after content has
 * changed. The entry that takes a walk record drives either path and keeps the text of a failure
 * beside the message.
 */
#include "fix/enrich/lifecycle.h"

#include <algorithm>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "datatype/datatype.h"
#include "fix/identity/typed_fact.h"
#include "fix/field/row_entry.h"
#include "fix/msg/facts.h"
#include "fix/msg/fold.h"
#include "fix/msg/rules.h"
#include "fix/registry.h"
#include "fix/schema/entry_tree.h"
#include "graph/facts.h"
#include "idmap/messages.h"
#include "string/loose.h"
#include "value/canonical.h"

namespace tessmar::fix::enrich {

namespace {

constexpr std::string_view kParentOrderId = "parentorderid";

// Guards merge_rows, which dereferences the row values of both messages. A pair failing this test
// skips the content and tag merge and has only its event facts folded.
bool is_structured(const FixMsg& message) {
  return message.root.kind() == DataTypeTag::Struct && message.row_values() != nullptr;
}

std::vector<tessmar::Field> children_of(const FixMsg& message) {
  const auto span = message.root.dtype().children();
  return std::vector<tessmar::Field>(span.begin(), span.end());
}

// Installs children and values as the message's content under a root of the
// old root's name and metadata, child names checked unique.
Status install_children(FixMsg& message, std::vector<tessmar::Field> children, ScalarList values) {
  // The names are checked before the struct type is built, because the unchecked constructor takes
  // the children as they are. A duplicate name returns here with the message untouched.
  TM_TRY(structure::check_unique_names(children, "StructType"));
  const tessmar::Field root(message.root.small_name(), DataType::struct_unchecked(std::move(children)),
                            message.root.nullable(), message.root.metadata());
  return message.install_row(root, std::move(values));
}

// Declared ahead because entries and groups compare recursively: a group entry holds occurrences,
// and each occurrence is again a list of entries.
bool same_entries(std::span<const field::RowEntry> a, std::span<const field::RowEntry> b);

bool same_entry(const field::RowEntry& a, const field::RowEntry& b) {
  if (a.is_group() != b.is_group() || a.field != b.field) return false;
  if (!a.is_group()) return Scalar::compare(a.value, b.value) == 0;
  if (a.occurrences.size() != b.occurrences.size()) return false;
  for (std::size_t at = 0; at < a.occurrences.size(); ++at) {
    const field::RowOccurrence& x = a.occurrences[at];
    const field::RowOccurrence& y = b.occurrences[at];
    // An occurrence slot may be empty. Two empty slots match, an empty slot against a filled one
    // does not, and two filled slots are compared entry by entry.
    if (x.has_value() != y.has_value() || (x && !same_entries(*x, *y))) return false;
  }
  return true;
}

bool same_entries(std::span<const field::RowEntry> a, std::span<const field::RowEntry> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_entry);
}

// The other's content merged into the base's member by member, through the
// entry trees of both rows: a member the base states takes only what it
// lacks, group occurrences merge slot by slot, and what the base does not
// state is added, each level then in the dictionary's order. Whether the
// base's content changed; a base the other adds nothing to keeps its row.
Result<bool> merge_rows(FixMsg& base, const FixMsg& other) {
  const FixRegistry& registry = base.dictionary();
  schema::Entries tree =
      schema::resolve_entries(registry, field::entries_of_row(base.root.dtype().children(), *base.row_values()));
  // The copy is taken before insertion, since comparing against it is how an addition is detected.
  // The comparison also precedes ordering, so a mere difference in member order does not count as
  // a change.
  const schema::Entries before = tree;
  schema::insert_entries(tree, registry, field::entries_of_row(other.root.dtype().children(), *other.row_values()));
  if (same_entries(tree, before)) return false;
  TM_TRY(schema::check_entries(tree));
  schema::order_entries(tree, registry, registry.msgtype_by_code(base.header->msgtype.view()));
  TM_ASSIGN_OR_RETURN(latest::RowPieces pieces, schema::rows_of_entries(std::move(tree)));
  TM_TRY(install_children(base, std::move(pieces.fields), std::move(pieces.values)));
  return true;
}

bool absent_or_null(const std::optional<Scalar>& value) { return !value || value->is_null(); }

// The content value of the child named "parentorderid" (exactly, else by one
// loose match).
std::optional<Scalar> parent_order_of(const FixMsg& message) {
  // A root that is not a struct has no children to search, so it reads as having no parent order.
  if (message.root.kind() != DataTypeTag::Struct) return std::nullopt;
  const std::optional<std::uint64_t> at = msg::child_position_by_name(message.root, kParentOrderId);
  return at ? message.row_value_at(*at) : std::nullopt;
}

// A value that does not read as text counts as stated, so it blocks the parent order from being
// written; a missing value, a null and an empty text do not.
bool absent_or_empty_text(const std::optional<Scalar>& value) {
  if (absent_or_null(value)) return true;
  const auto text = value->as_text();
  return text && text->empty();
}

// Writes the earlier order's identifier as the message's parent order.
Status write_parent_order(FixMsg& message, std::string_view text) {
  std::vector<tessmar::Field> children =
      message.root.kind() == DataTypeTag::Struct ? children_of(message) : std::vector<tessmar::Field>();
  ScalarList values = message.row_values() != nullptr ? *message.row_values() : ScalarList();
  // Sizes the values to the children, so that indexing by child position is valid even when the
  // message had no row values.
  values.resize(children.size());
  for (std::size_t at = 0; at < children.size(); ++at) {
    if (!string::names_match_loosely(children[at].name(), kParentOrderId)) continue;
    // A parent order already stated wins: the call succeeds without installing anything. Otherwise
    // the text is converted to the type of the existing child, which keeps its name and position.
    if (!absent_or_empty_text(values[at])) return Status();
    TM_ASSIGN_OR_RETURN(values[at], value::canonical::canonical_for_field(children[at], Scalar::utf8(text)));
    return install_children(message, std::move(children), std::move(values));
  }
  // No child matched, so a nullable text child is appended together with its value, which keeps
  // the two lists the same length.
  children.emplace_back(SmallString(kParentOrderId), DataType(DataTypeTag::Utf8String), true);
  values.push_back(Scalar::utf8(text));
  return install_children(message, std::move(children), std::move(values));
}

// An absent instant gives way to the other, so the result is absent only when both are: 200 and
// 250 give 250, absent and 250 give 250.
std::optional<std::int64_t> later_of_instants(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

bool lanes_empty(const OperationEventData& facts) {
  return (!facts.bid || facts.bid->empty()) && (!facts.ask || facts.ask->empty());
}

}  // namespace

// The order is strict, so two observations of equal rank are each not below the other. An instant
// of receipt outweighs the event instant: recorded at 5 with currunix 1 ranks above unrecorded
// with currunix 9.
bool ranks_below(const FixMsg& a, const FixMsg& b) {
  const auto& x = a.event->recdunix;
  const auto& y = b.event->recdunix;
  if (!x && y) return true;
  if (x && !y) return false;
  if (x && y && *x != *y) return *x < *y;
  return a.event->currunix < b.event->currunix;
}

bool is_expiry_event(const FixMsg& message) {
  const OperationEventData& facts = *message.event;
  return facts.state.view() == kExpiredState && !facts.recdunix && facts.exprtime && *facts.exprtime == facts.currunix;
}

// The test is not symmetric: only the first argument is checked for being an expiry event. An
// expiry event carrying the live message's session event id is therefore chained after it instead
// of merged into it.
bool is_same_observation(const FixMsg& message, const FixMsg& other) {
  const auto& mine = message.capture->msgsesseventid;
  const auto& theirs = other.capture->msgsesseventid;
  if (!mine || !theirs || mine->view() != theirs->view()) return false;
  return !is_expiry_event(message);
}

// Absent on both sides is equal, while a null value held on one side and absent on the other
// counts as a difference.
bool tag_differs(const FixMsg& a, const FixMsg& b, std::uint32_t tag) {
  const std::optional<Scalar> x = a.get_by_tag(tag);
  const std::optional<Scalar> y = b.get_by_tag(tag);
  if (!x && !y) return false;
  if (!x || !y) return true;
  return Scalar::compare(*x, *y) != 0;
}

void merge_event_facts(FixMsg& base, const FixMsg& other) {
  // The fold takes the earlier instants of the two; the base keeps its own.
  const std::optional<std::int64_t> recd = base.event->recdunix;
  const std::optional<std::int64_t> exec = base.event->execunix;
  constexpr std::uint16_t kInstantBits = stated::kRecdunix | stated::kExecunix;
  // The stated bits of the two instants are saved before the fold, so that they can be put back
  // together with the values. With base recorded at 7 and other at 5, the fold leaves 5 and the
  // base is returned to 7, after which its identities are derived again.
  const std::uint16_t bits = base.stated_mask & kInstantBits;
  msg::fold_observation(base, other);
  if (base.event->recdunix != recd || base.event->execunix != exec) {
    base.event->recdunix = recd;
    base.event->execunix = exec;
    base.stated_mask = static_cast<std::uint16_t>((base.stated_mask & ~kInstantBits) | bits);
    base.derive_identities();
  }
}

Result<FixMsg> merge_observation(FixMsg base, const FixMsg& other) {
  if (is_structured(base) && is_structured(other)) {
    TM_ASSIGN_OR_RETURN(bool changed, merge_rows(base, other));
    // Runs after the row merge, so a tag is copied only when the merged content still leaves it
    // absent or null. A tag the other lacks as well is passed over.
    for (const std::uint32_t tag : kStatementTags) {
      if (!absent_or_null(base.get_by_tag(tag))) continue;
      std::optional<Scalar> theirs = other.get_by_tag(tag);
      if (absent_or_null(theirs)) continue;
      TM_TRY(base.set_by_tag(tag, std::move(*theirs)));
      changed = true;
    }
    // A base the other added nothing to is settled already.
    if (changed) base.derive_identities();
  }
  // Runs for unstructured pairs too, and after the content is settled.
  merge_event_facts(base, other);
  return base;
}

Result<FixMsg> merge_observations(FixMsg message, const FixMsg& other) {
  // The roles swap when the other ranks higher. It is const, so a writable copy becomes the base;
  // on an equal rank the passed message remains the base.
  if (ranks_below(message, other)) return merge_observation(other.writable_copy(), message);
  return merge_observation(std::move(message), other);
}

// The message is taken by value, so a result of none also discards it; a caller that still needs
// it must keep a copy. A failed merge yields none without its error text, which is why
// state_after_live merges by itself first.
std::optional<FixMsg> follow_live(FixMsg message, const FixMsg& live) {
  if (is_same_observation(message, live)) {
    auto merged = merge_observations(std::move(message), live);
    if (!merged.ok()) return std::nullopt;
    return std::move(merged).value();
  }
  OperationEventData& n = *message.event;
  const OperationEventData& p = *live.event;
  // The same event cannot follow itself, and a live message with a later instant cannot be a
  // predecessor. Equal instants are allowed.
  if (n.curruuid == p.curruuid || p.currunix > n.currunix) return std::nullopt;
  bool changed = false;

  // The execution clock the lifecycle reached.
  std::optional<std::int64_t> exec;
  // A stated execution instant can only move forward: 200 after a live 250 becomes 250. Without
  // one, a message that already has a predecessor takes the live value, and a first-time execution
  // counts its own currunix as a candidate.
  if (n.execunix) {
    exec = later_of_instants(n.execunix, p.execunix);
  } else if (n.prevuuid) {
    exec = p.execunix;
  } else if (msg::is_actual_execution(message)) {
    exec = later_of_instants(n.currunix, p.execunix);
  } else {
    exec = p.execunix;
  }
  if (exec != n.execunix) {
    n.execunix = exec;
    // The stated bit follows the value, set when the clock is present and cleared when it is not.
    if (exec) {
      message.stated_mask |= stated::kExecunix;
    } else {
      message.stated_mask &= static_cast<std::uint16_t>(~stated::kExecunix);
    }
    changed = true;
  }

  if (n.prevuuid != p.curruuid || n.prevunix != p.currunix) {
    n.prevuuid = p.curruuid;
    n.prevunix = p.currunix;
    changed = true;
  }

  // Saturates at the maximum, where adding one would wrap to zero. The clock identifiers are
  // derived again whenever the number changes.
  const std::uint64_t seqnum =
      p.seqnum == std::numeric_limits<std::uint64_t>::max() ? p.seqnum : p.seqnum + 1;
  if (seqnum != n.seqnum) {
    n.seqnum = seqnum;
    identity::derive_clock_uuids(n);
    changed = true;
  }

  // The call stands on the left of the or, so it runs even when something has changed already.
  changed = msg::adopt_crosscode(n, p) || changed;

  const std::optional<std::int64_t> own_expiry = n.exprtime;
  if (msg::inherit_from_predecessor(message, live)) changed = true;
  // Inheritance may overwrite the expiry, so one the message stated itself is put back: own 500
  // against a live 900 stays 500.
  if (own_expiry && n.exprtime != own_expiry) n.exprtime = own_expiry;

  if (!n.prevpx && p.price) {
    n.prevpx = p.price;
    changed = true;
  }
  if (!n.prevqty && p.quantity) {
    n.prevqty = p.quantity;
    changed = true;
  }

  // Whether the lanes are empty is judged at this point, after the earlier inheritance steps have
  // had their chance to fill them.
  if (graph::facts::fill_missing(n, p, lanes_empty(n))) changed = true;
  if (idmap::inherit_into_message(message, live)) changed = true;

  if (!changed) return std::nullopt;
  // What the chain gave the message stays through the settle.
  message.carried_facts = true;
  message.derive_identities();
  return message;
}

std::optional<WalkRecord> state_after_live(WalkRecord record, const FixMsg& live) {
  if (is_same_observation(record.message, live)) {
    // Merges a copy, because on failure the record is returned with its message as it came,
    // carrying the error text unless an earlier refusal is held.
    auto merged = merge_observations(record.message.writable_copy(), live);
    if (merged.ok()) return WalkRecord{std::move(merged).value(), std::move(record.refusal)};
    if (!record.refusal) record.refusal = merged.error().display();
    return record;
  }
  std::optional<FixMsg> fallback;
  // A record already refused gets no order identifiers written, yet it is still followed below.
  if (!record.refusal) {
    FixMsg& n = record.message;
    bool wrote = false;
    const auto& parent = live.lifted->orderid;
    const auto& own = n.lifted->orderid;
    // The parent is named only when both orders are known and differ, and the message states none:
    // O2 after a live O1 gets parent O1.
    if (parent && own && parent->view() != own->view() && absent_or_empty_text(parent_order_of(n))) {
      if (Status written = write_parent_order(n, parent->view()); written.ok()) {
        wrote = true;
      } else {
        record.refusal = written.error().display();
      }
    }
    if (live.lifted->clordid && !n.lifted->clordid) {
      if (Status written = n.set_by_tag(11, Scalar::utf8(live.lifted->clordid->view())); written.ok()) {
        wrote = true;
      } else if (!record.refusal) {
        record.refusal = written.error().display();
      }
    }
    if (wrote) {
      n.derive_identities();
      // follow_live consumes the message, so the rewritten state is copied first. If following
      // then yields none, the copy still carries the written identifiers out.
      fallback = n.writable_copy();
    }
  }
  if (std::optional<FixMsg> followed = follow_live(std::move(record.message), live)) {
    return WalkRecord{std::move(*followed), std::move(record.refusal)};
  }
  if (fallback) return WalkRecord{std::move(*fallback), std::move(record.refusal)};
  return std::nullopt;
}

}  // namespace tessmar::fix::enrich
