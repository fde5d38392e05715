/*
 * Maps FIX message-type codes to small category ids and to four-letter category codes. Code lists
 * grouped by category are unpacked at compile time into two dense arrays, one indexed by a
 * one-byte code and one by a two-byte code, so that a built-in lookup is a range check and one
 * array read. A category stated in the registry's definition goes before those arrays, and a code
 * that neither source resolves ends as id 0. The ids double as positions in the row table, so the
 * rows and the ids in the lists have to change together.
 */
#include "fix/msgcat.h"

#include <string_view>

#include "fix/registry.h"
#include "fix/registry_internal.h"
#include "metadata/metadata.h"

namespace tessmar::fix {

// A row's position must equal its id, because builtin_msgcat indexes this array by id without
// searching.
const std::array<MsgCatRow, MsgCat::kCount> MsgCat::kRows = {{
    {"UNKN", 0, "0"},   {"ACCT", 1, "1"},   {"ALLO", 2, "2"},   {"BOOK", 3, "3"},   {"CERT", 4, "4"},
    {"COLL", 5, "5"},   {"COMM", 6, "6"},   {"CONF", 7, "7"},   {"EXEC", 8, "8"},   {"MKST", 9, "9"},
    {"ORDR", 10, "10"}, {"PAYM", 11, "11"}, {"POSN", 12, "12"}, {"PRTY", 13, "13"}, {"QUOT", 14, "14"},
    {"REGI", 15, "15"}, {"RISK", 16, "16"}, {"SECU", 17, "17"}, {"SESS", 18, "18"}, {"SETL", 19, "19"},
    {"STRM", 20, "20"}, {"TRAD", 21, "21"},
}};

namespace {

// The standard message types of each category, by id.
struct BuiltinMsgCatRow {
  std::uint8_t id;
  std::string_view codes;  // separated by single spaces
};

constexpr BuiltinMsgCatRow kBuiltinMsgCats[] = {
    {1, "CQ"},
    {2, "J P AS AT BM DU DV"},
    {3, "V W X Y BT BU BV DO DP DR EQ"},
    {4, "EH EI EJ EK"},
    {5, "AX AY AZ BA BB BG CH CI CJ DQ"},
    {6, "B C"},
    {7, "AK AU BH"},
    {8, "8 Q BN BO"},
    {9, "g h BI BJ BS ES"},
    {10, "9 D E F G H K L M N q r s t u AB AC AF BZ CA DJ DK DS DT"},
    {11, "DY DZ EA EB"},
    {12, "AL AM AN AO AP BL DL DM DN"},
    {13, "CF CG CK CU CV CX CY CZ DA DB DH DI"},
    {14, "6 7 R S Z a b i k l m AG AH AI AJ CW"},
    {15, "o p"},
    {16, "CL CM CR CS CT DE DF DG"},
    {17, "c d e f v w x y z AA BK BP BR CN CO EG ER"},
    {18, "0 1 2 3 4 5 A j n BC BD BE BF BW BX BY CB EL EM EN EO EP"},
    {19, "T AV BQ EC ED EE EF"},
    {20, "CC CD CE"},
    {21, "AD AE AQ AR AW DC DD DW DX"},
};

// One-byte codes from '0' to 'z'; two-byte codes from "AA" to "EZ". A zero
// entry has no built-in category (no built-in code maps to UNKN).
constexpr char kFirstSingleCode = '0';
constexpr char kLastSingleCode = 'z';
constexpr char kFirstPairLead = 'A';
constexpr char kLastPairLead = 'E';

struct MsgCatTable {
  std::array<std::uint8_t, kLastSingleCode - kFirstSingleCode + 1> single{};
  std::array<std::uint8_t, (kLastPairLead - kFirstPairLead + 1) * 26> pair{};
  std::size_t singles = 0;
  std::size_t pairs = 0;
};

// Runs as a constant expression, so a code whose slot falls outside its array stops the build:
// "FA" would need slot 5 * 26 + 0 = 130 of an array that ends at 129.
constexpr MsgCatTable build_msgcat_table() {
  MsgCatTable table;
  for (const BuiltinMsgCatRow& row : kBuiltinMsgCats) {
    std::size_t start = 0;
    while (start < row.codes.size()) {
      std::size_t end = row.codes.find(' ', start);
      // The last code has no space after it. Its end becomes the size of the list, and start then
      // moves one past that, which ends the loop.
      if (end == std::string_view::npos) end = row.codes.size();
      const std::string_view code = row.codes.substr(start, end - start);
      if (code.size() == 1) {
        table.single[static_cast<std::size_t>(code[0] - kFirstSingleCode)] = row.id;
        ++table.singles;
      } else {
        // Rows of 26 by lead byte: "CQ" lands at 2 * 26 + 16 = 68.
        table.pair[static_cast<std::size_t>((code[0] - kFirstPairLead) * 26 + (code[1] - 'A'))] = row.id;
        ++table.pairs;
      }
      start = end + 1;
    }
  }
  return table;
}

constexpr MsgCatTable kMsgCatTable = build_msgcat_table();
// Adding, dropping or repeating a code changes these totals, so an edit to the lists must update
// them too.
static_assert(kMsgCatTable.singles == 59 && kMsgCatTable.pairs == 122);

}  // namespace

std::optional<std::uint32_t> MsgCat::id_of(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  for (const MsgCatRow& row : kRows) {
    if (row.code == text) return row.id;
  }
  return std::nullopt;
}

namespace msg {

bool is_msgcat(std::string_view text) { return MsgCat::id_of(text).has_value(); }

std::optional<std::string_view> builtin_msgcat(std::string_view msgtype) {
  std::uint8_t id = 0;
  // The range checks keep the index inside the array. Bytes above 0x7F fail them whether char is
  // signed or not, and an unlisted byte in range, such as ':', reads a zero.
  if (msgtype.size() == 1 && msgtype[0] >= kFirstSingleCode && msgtype[0] <= kLastSingleCode) {
    id = kMsgCatTable.single[static_cast<std::size_t>(msgtype[0] - kFirstSingleCode)];
  } else if (msgtype.size() == 2 && msgtype[0] >= kFirstPairLead && msgtype[0] <= kLastPairLead &&
             msgtype[1] >= 'A' && msgtype[1] <= 'Z') {
    id = kMsgCatTable.pair[static_cast<std::size_t>((msgtype[0] - kFirstPairLead) * 26 + (msgtype[1] - 'A'))];
  }
  if (id == 0) return std::nullopt;
  return MsgCat::kRows[id].code;
}

std::uint32_t msgcat_of(const FixRegistry& registry, std::string_view msgtype) {
  std::optional<std::string_view> code;
  if (const tessmar::Field* definition = registry.msgtype_by_code(msgtype)) {
    code = definition->metadata().get_property(edit::fix_space(), "msgcat");
  }
  // The fallback uses the text passed in, not the wire code of the definition it reached.
  if (!code) code = builtin_msgcat(msgtype);
  if (!code) return MsgCat::kUnknown;
  // A stated category that is not in the table gives 0 here, with no second try at the built-in
  // table.
  return MsgCat::id_of(*code).value_or(MsgCat::kUnknown);
}

}  // namespace msg
}  // namespace tessmar::fix
