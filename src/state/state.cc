/*
 * Reads a text as one of a fixed set of order states and answers the state's stored value. A
 * lookup goes through the table up to three times: for an exact stored value, for a one-character
 * code, and for a folded name. Each hit passes through one helper that checks the stored text
 * before wrapping it. The table is kept in ascending order by a compile-time check, so the list of
 * stored values is a plain copy.
 */
#include "state/state.h"

#include "ascii/ascii.h"
#include "securityid/code_text.h"

namespace tessmar::state {
namespace {

// Place a new row by the byte order of its stored value and keep that value within ten bytes, or
// the build fails. Unused name slots stay empty.
constexpr StateRow kStates[] = {
    {"00UNKNOWN", '\0', {"unknown"}},
    {"10PENDING", '\0', {"pending"}},
    {"10PENDNEW", 'A', {"pendingnew", "pendnew"}},
    {"10QUEUED", '\0', {"queued"}},
    {"20ACCEPTED", 'D', {"accepted", "acceptedforbidding"}},
    {"20NEW", '0', {"new"}},
    {"20STARTING", '\0', {"starting"}},
    {"20SUBMITTD", '\0', {"submitted"}},
    {"30RUNNING", '\0', {"running"}},
    {"30STATUS", 'I', {"orderstatus"}},
    {"30TRIGGER", 'L', {"triggeredoractivatedbysystem"}},
    {"40INPROGR", '\0', {"inprogress"}},
    {"40PARTFILL", '1', {"partfill", "partfilled", "partiallyfilled"}},
    {"40TRADE", 'F', {"trade"}},
    {"40TRDCORR", 'G', {"tradecorrect"}},
    {"40TRDCXL", 'H', {"tradecancel"}},
    {"40TRDHOLD", 'J', {"tradeinaclearinghold"}},
    {"50PAUSED", '\0', {"paused"}},
    {"50STOPPED", '7', {"stopped"}},
    {"50SUSPEND", '9', {"suspended"}},
    {"60PENDCXL", '6', {"pendcancel", "pendingcancel"}},
    {"60PENDRPL", 'E', {"pendingreplace", "pendreplace"}},
    {"70REPLACED", '5', {"replaced"}},
    {"70RESTATED", '\0', {"restated"}},
    {"80CALCULAT", 'B', {"calculated"}},
    {"80COMPLETE", '\0', {"complete", "completed"}},
    {"80DONEDAY", '3', {"doneday", "doneforday"}},
    {"80FILLED", '2', {"filled"}},
    {"80SUCCESS", '\0', {"succeeded", "success"}},
    {"80TRDRELS", 'K', {"tradehasbeenreleasedtoclearing"}},
    {"90CANCELED", '4', {"cancel", "canceled", "cancelled"}},
    {"95EXPIRED", 'C', {"expired"}},
    {"95FAILED", '\0', {"failed", "failure"}},
    {"95REJECTED", '8', {"reject", "rejected"}},
    {"95TIMEOUT", '\0', {"timedout", "timeout"}},
};

// Evaluated at compile time. It checks the total number of names, the length limit and the order
// of the rows.
constexpr bool table_holds() {
  std::size_t names = 0;
  for (std::size_t i = 0; i < std::size(kStates); ++i) {
    for (std::size_t k = 0; k < 3; ++k) names += kStates[i].names[k].empty() ? 0 : 1;
    // The same limit as `kStoredBound`; the two must change together, or `answer` could refuse a
    // row that passes here.
    if (kStates[i].stored.size() > 10) return false;
    // Strictly ascending, so a repeated stored value fails as well. Row 0 has no predecessor to
    // compare with.
    if (i > 0 && !(kStates[i - 1].stored < kStates[i].stored)) return false;
  }
  return names == 49;
}
static_assert(std::size(kStates) == 35 && table_holds());

constexpr auto kStored = [] {
  std::array<std::string_view, std::size(kStates)> values{};
  // Needs no sort, because `table_holds` has already proved the order.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = kStates[i].stored;
  return values;
}();

// No name folds to more bytes than this; a longer folded text matches none.
constexpr std::size_t kLongestName = 32;
constexpr std::uint64_t kStoredBound = 10;

std::optional<SmallString> answer(const StateRow& row) {
  // Every table value passes; the check keeps the stored form's one gate.
  auto checked = ascii::check_ascii_text(row.stored, kStoredBound);
  // A row failing the check would look the same to the caller as a text that matched nothing.
  if (!checked.ok()) return std::nullopt;
  // The text views a string literal from the table, so it lasts as long as the program.
  return SmallString::from_static(*checked);
}

}  // namespace

std::span<const StateRow> states() { return kStates; }

std::span<const std::string_view> stored_values() { return kStored; }

std::optional<SmallString> state_from_name(std::string_view text) {
  for (const StateRow& row : kStates) {
    if (row.stored == text) return answer(row);
  }
  // Without the '\0' test, a text of one NUL byte would match the first row that has no code and
  // answer "00UNKNOWN". A real code such as "A" answers "10PENDNEW".
  if (text.size() == 1 && text[0] != '\0') {
    for (const StateRow& row : kStates) {
      if (row.fix_code == text[0]) return answer(row);
    }
  }
  char buffer[kLongestName];
  const auto folded = code::fold_into(text, buffer);
  // Empty when nothing is left after folding. It has to stop here, since the unused name slots are
  // empty too and the first row has two of them.
  if (!folded || folded->empty()) return std::nullopt;
  for (const StateRow& row : kStates) {
    for (std::string_view name : row.names) {
      // "partiallyfilled" is the third name of its row and answers "40PARTFILL". The longest name,
      // "tradehasbeenreleasedtoclearing", has 30 bytes and fits the 32-byte buffer; a name over 32
      // could not match until `kLongestName` grows.
      if (name.size() == folded->size() && name == *folded) return answer(row);
    }
  }
  return std::nullopt;
}

Result<SmallString> parse_state(std::string_view text) {
  // The local optional is not used again, so its string is moved out rather than copied.
  if (auto state = state_from_name(text)) return std::move(*state);
  return Error(
      err::InvalidDataType{"state", "expected a state code, name or stored value, got " + quoted_form(text)});
}

}  // namespace tessmar::state
