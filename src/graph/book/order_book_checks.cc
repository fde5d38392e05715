/*
 * Tests the parts of a book record against values the record states and stops at the first part
 * that breaks a rule, returning a refusal whose path names the list and the index. Each rule is
 * written once, as a template in `record_checks`, and the public overloads only choose the element
 * type. For a live side they first flatten the levels into a list of borrowed pointers, so the
 * index in a path counts through the whole side in depth order, not within one level. Nothing is
 * modified, and an empty list passes.
 */
#include "graph/book/order_book_checks.h"

namespace tessmar::graph::book {

namespace record_checks {

// Keeps an absent instant apart from zero in refusal texts: 0 gives `Some(0)`, no value gives
// `None`.
std::string optional_instant(std::optional<std::int64_t> at) {
  return at ? "Some(" + std::to_string(*at) + ")" : std::string("None");
}

std::string optional_symbol(const std::optional<SmallString>& text) {
  return text ? "Some(" + quoted_form(text->view()) + ")" : std::string("None");
}

// One form for each way a list holds its parts: by value, as a live entry, or as a borrowed
// pointer; the last two must not be null. They stand above the templates so that the unqualified
// calls there find them; a form for another element type belongs here too.
const EventOperation& component(const EventOperation& op) { return op; }
const EventOperation& component(const LiveEntry& op) { return *op; }
const EventOperation& component(const EventOperation* op) { return *op; }

// The live entries in depth order, borrowed from the side.
std::vector<const EventOperation*> live_list(const BookSide& side) {
  // The pointers own nothing and hold only while the side keeps these entries, so callers build
  // the list for one check and drop it.
  std::vector<const EventOperation*> out;
  out.reserve(side.live_count());
  for (const auto& [key, level] : side.levels()) {
    for (const LiveEntry& entry : level) out.push_back(entry.get());
  }
  return out;
}

// With "XYZ" expected, a part without a ticker passes and one with "ABC" at index 2 of `bids` is
// refused at `$.bids[2]`. The path ends at the index, with no column.
template <class T>
Status symbols(const std::optional<SmallString>& expected, std::string_view list, std::span<const T> components) {
  const bool global = expected && expected->view() == "GLOBAL";
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto& ticker = component(components[i]).event.ticker;
    const bool passes = global || !ticker || (expected && expected->view() == ticker->view());
    if (!passes) {
      return invalid_record("$." + std::string(list) + "[" + std::to_string(i) + "]",
                            "expected symbol " + optional_symbol(expected) + ", got " + optional_symbol(ticker));
    }
  }
  return ok_status();
}

// Both clocks may equal `t`, but a live expiration may not. For t = 100, a `currunix` of 100
// passes and 101 fails, while an `exprtime` of 100 fails and 101 passes. Absent optional instants
// are skipped.
template <class T>
Status instants(std::int64_t t, std::string_view list, std::span<const T> components, bool live) {
  for (std::size_t i = 0; i < components.size(); ++i) {
    const OperationEventData& facts = component(components[i]).event;
    if (facts.currunix > t) {
      return invalid_record(component_path(list, i, "currunix"), "expected a component timestamp at or before " +
                                                                     std::to_string(t) + ", got " +
                                                                     std::to_string(facts.currunix));
    }
    if (facts.snapunix && *facts.snapunix > t) {
      return invalid_record(component_path(list, i, "snapunix"), "expected an effective timestamp at or before " +
                                                                     std::to_string(t) + ", got " +
                                                                     optional_instant(facts.snapunix));
    }
    if (live && facts.exprtime && *facts.exprtime <= t) {
      return invalid_record(component_path(list, i, "exprtime"), "expected a live expiration after " +
                                                                     std::to_string(t) + ", got " +
                                                                     optional_instant(facts.exprtime));
    }
  }
  return ok_status();
}

template <class T>
Status bounds(const OperationEventData& book, std::string_view list, std::span<const T> components) {
  for (std::size_t i = 0; i < components.size(); ++i) {
    const OperationEventData& facts = component(components[i]).event;
    // The path points at the component, yet the "got" value is the book's, since it is the book's
    // number that falls short. Equal numbers pass.
    if (book.seqnum < facts.seqnum) {
      return invalid_record(component_path(list, i, "seqnum"), "expected at least " + std::to_string(facts.seqnum) +
                                                                   ", got " + std::to_string(book.seqnum));
    }
    // The paths are spelled only for a component that fails.
    const auto before = [](const std::optional<std::int64_t>& bound, const std::optional<std::int64_t>& at) {
      return !at || (bound && *bound <= *at);
    };
    const auto after = [](const std::optional<std::int64_t>& bound, const std::optional<std::int64_t>& at) {
      return !at || (bound && *bound >= *at);
    };
    // `before` and `after` must keep the same conditions as the `check_bound_*` functions that
    // build the refusal. If a lambda failed a component that the function accepts, this return
    // would give ok and leave the remaining components unchecked.
    if (!before(book.creaunix, facts.creaunix)) {
      return check_bound_at_or_before(book.creaunix, facts.creaunix, component_path(list, i, "creaunix"));
    }
    if (!before(book.recdunix, facts.recdunix)) {
      return check_bound_at_or_before(book.recdunix, facts.recdunix, component_path(list, i, "recdunix"));
    }
    if (!after(book.execunix, facts.execunix)) {
      return check_bound_at_or_after(book.execunix, facts.execunix, component_path(list, i, "execunix"));
    }
  }
  return ok_status();
}

}  // namespace record_checks

// For example, list `bids`, index 3 and column `seqnum` give `$.bids[3].seqnum`.
std::string component_path(std::string_view list, std::size_t index, std::string_view column) {
  std::string out = "$.";
  out += list;
  out += '[';
  out += std::to_string(index);
  out += "].";
  out += column;
  return out;
}

Status check_symbol(const std::optional<SmallString>& expected, std::string_view list,
                    std::span<const EventOperation> components) {
  return record_checks::symbols(expected, list, components);
}

Status check_symbol(const std::optional<SmallString>& expected, std::string_view list,
                    std::span<const LiveEntry> components) {
  return record_checks::symbols(expected, list, components);
}

Status check_live_symbol(const std::optional<SmallString>& expected, std::string_view list, const BookSide& side) {
  // The list needs a name because the span only views it. The span type is spelled out because
  // template deduction does not convert a vector to a span.
  const auto live = record_checks::live_list(side);
  return record_checks::symbols(expected, list, std::span<const EventOperation* const>(live));
}

Status check_component_instants(std::int64_t instant, std::string_view list,
                                std::span<const EventOperation> components, bool live) {
  return record_checks::instants(instant, list, components, live);
}

Status check_component_instants(std::int64_t instant, std::string_view list, std::span<const LiveEntry> components,
                                bool live) {
  return record_checks::instants(instant, list, components, live);
}

Status check_live_instants(std::int64_t instant, std::string_view list, const BookSide& side) {
  const auto live = record_checks::live_list(side);
  // Entries resting on a side are live by definition, so the expiration test is always on here.
  return record_checks::instants(instant, list, std::span<const EventOperation* const>(live), true);
}

Status check_book_bounds(const OperationEventData& book, std::string_view list,
                         std::span<const EventOperation> components) {
  return record_checks::bounds(book, list, components);
}

Status check_book_bounds(const OperationEventData& book, std::string_view list,
                         std::span<const LiveEntry> components) {
  return record_checks::bounds(book, list, components);
}

Status check_live_book_bounds(const OperationEventData& book, std::string_view list, const BookSide& side) {
  const auto live = record_checks::live_list(side);
  return record_checks::bounds(book, list, std::span<const EventOperation* const>(live));
}

// With a component at 5, a book bound of 5 or 3 passes and 7 is refused. A book without a bound is
// refused too, with `got None`, because a stated component instant has to be covered.
Status check_bound_at_or_before(std::optional<std::int64_t> book, std::optional<std::int64_t> component,
                                std::string path) {
  if (!component || (book && *book <= *component)) return ok_status();
  return invalid_record(std::move(path), "expected the book bound at or before " + std::to_string(*component) +
                                             ", got " + record_checks::optional_instant(book));
}

// The mirror case: with a component at 5, a book bound of 5 or 7 passes, and 3 or none is refused.
Status check_bound_at_or_after(std::optional<std::int64_t> book, std::optional<std::int64_t> component,
                               std::string path) {
  if (!component || (book && *book >= *component)) return ok_status();
  return invalid_record(std::move(path), "expected the book bound at or after " + std::to_string(*component) +
                                             ", got " + record_checks::optional_instant(book));
}

}  // namespace tessmar::graph::book
