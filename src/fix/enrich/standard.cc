/*
 * Derives missing order and instrument values directly in C++ rather than by evaluating the
 * expression texts, and decides whether a registry declares exactly those texts.
 * is_standard_registry holds a registry against the tables; compute answers one tag from stated
 * and already derived values, and the passes append each answer to a shared entry list where later
 * rows can read it. A row may need a value that a later row fills, so standard_passes repeats,
 * with bit masks telling which rows to try again. compute does not look at the texts, so its cases
 * and the texts have to change together.
 */
#include "fix/enrich/standard.h"

#include <algorithm>
#include <array>
#include <bit>
#include <span>
#include <string>

#include "cusip_code/cusip_code.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "enums/codes.h"
#include "expression/term.h"
#include "fix/catalog.h"
#include "fix/enrich/standard_tables.h"
#include "fix/field_edit.h"
#include "isin_code/isin_code.h"
#include "sedol_code/sedol_code.h"

namespace tessmar::fix::enrich {

namespace {

using market::Decimal18;

// Tags the rows read.
enum Tag : std::uint32_t {
  // The enum is unscoped so that a tag passes as std::uint32_t to find, value_of and the switch in
  // compute without a cast.
  kAvgPx = 6, kCumQty = 14, kCurrency = 15, kSecurityIdSource = 22, kLastPx = 31, kLastQty = 32, kMsgType = 35,
  kOrderQty = 38, kOrdStatus = 39, kPossDupFlag = 43, kSecurityId = 48, kSendingTime = 52, kSymbol = 55,
  kTimeInForce = 59, kCxlQty = 84, kSettlCurrAmt = 119, kSettlCurrency = 120, kOrigSendingTime = 122, kBidPx = 132,
  kOfferPx = 133, kExecType = 150, kLeavesQty = 151, kSettlCurrFxRate = 155, kSecurityType = 167, kBidSpotRate = 188,
  kBidForwardPoints = 189, kOfferSpotRate = 190, kOfferForwardPoints = 191, kLastSpotRate = 194,
  kLastForwardPoints = 195, kPutOrCall = 201, kPegOffsetValue = 211, kContractMultiplier = 231,
  kGrossTradeAmt = 381, kProduct = 460, kCfiCode = 461, kCountryOfIssue = 470, kPeggedPrice = 839,
  kMinPriceIncrement = 969, kPeggedRefPrice = 1095, kMinPriceIncrementAmount = 1146,
  kTradingUnitPeriodMultiplier = 2353, kTotalTradeQty = 2367, kLastMultipliedQty = 2368,
  kTotalGrossTradeAmt = 2369, kTotalTradeMultipliedQty = 2370, kCurrencyCodeSource = 2897,
};

using Answer = std::optional<Scalar>;

Answer text_answer(std::string_view text) { return Scalar::utf8(text); }
// Lets a failed or refused computation pass straight through as no answer, so callers can wrap a
// sum or product without testing it first.
Answer decimal_answer(std::optional<Decimal18> value) {
  if (!value) return std::nullopt;
  return decimal18_scalar(*value);
}

// The tag's text in place (valid until the next entry is appended).
std::optional<std::string_view> text_at(const DerivedFields& f, std::uint32_t tag) {
  // The pointer is null when the message neither states nor has derived the tag; as_text may still
  // answer nothing for a value that is not text.
  const Scalar* value = f.find(tag);
  if (value == nullptr) return std::nullopt;
  return value->as_text();
}

// An absent MsgType is not an execution, so the rows behind this test derive nothing for it, as
// the texts do when msgtype is null.
bool is_execution(const DerivedFields& f) { return text_in(f, kMsgType, {"8", "9"}); }

// Comparisons of a decimal that may be absent: absent compares as unknown.
bool positive(std::optional<Decimal18> v) { return v && *v > 0; }
bool non_negative(std::optional<Decimal18> v) { return v && *v >= 0; }

// Null as soon as one side is absent, as SQL addition is. An absent quantity is therefore not read
// as zero here; order_qty does that itself where its text says coalesce.
std::optional<Decimal18> add(std::optional<Decimal18> a, std::optional<Decimal18> b) {
  if (!a || !b) return std::nullopt;
  return checked_sum(*a, *b);
}

// Stands for try_cast(... as isin): text that does not parse becomes null, and text that parses is
// handed on as it was given.
std::optional<std::string> valid_isin(std::optional<std::string> text) {
  if (!text || !IsinCode::parse(*text).ok()) return std::nullopt;
  return text;
}

// One branch of the cficode text. A '?' as second letter of cfi is a placeholder that cfi_of_type
// fills from PutOrCall, so cfi needs at least two characters.
struct TypeRow {
  std::vector<std::string_view> types;
  std::string_view cfi;
};

// Security type -> CFI code; the option rows are handled apart.
const TypeRow kCfiOfType[] = {
    {{"CS"}, "ESXXXX"},
    {{"PS"}, "EPXXXX"},
    {{"DR"}, "EDXXXX"},
    {{"MF", "MMF"}, "CIXXXX"},
    {{"ETF"}, "CEXXXX"},
    {{"FUT"}, "FXXXXX"},
    {{"OPT", "OOP", "OOC"}, "O?XXXX"},
    {{"OOF"}, "O?FXXX"},
    {{"CB"}, "DCXXXX"},
    {{"MTN", "EUMTN"}, "DTXXXX"},
    {{"ABS"}, "DAXXXX"},
    {{"MBS", "CMBS", "CMO", "TBA", "PFAND", "MPT", "IET", "MIO", "MPO", "MPP", "CMB"}, "DGXXXX"},
    {{"CORP", "EUCORP", "YANK", "PRCORP", "DUAL", "XLINKD", "DIMSUMCORP"}, "DBXXXX"},
    {{"FRN", "EUFRN", "TFRN"}, "DBVXXX"},
    {{"TBOND", "TNOTE", "SOV", "EUSOV", "BRADY", "PROV", "CAN", "DIMSUMSOV", "TIPS"}, "DBXXXX"},
    {{"TBILL", "TB", "CTB", "CP", "CD", "BA", "BN", "CL", "DN", "EUCD", "EUCP", "LQN", "ONITE", "PN", "STN", "TD",
      "XCN", "YCD", "NCD", "NCP", "JCD", "RCD", "TDR", "TLQN", "SLQN", "CPIB", "CLCP", "CAMM", "BAB", "BDN", "BNST",
      "BOX", "CN", "EUNCP", "EUSTLQN", "EUTD", "MN", "PZFJ"},
     "DYXXXX"},
    {{"GO", "REV", "AN", "COFO", "COFP", "MT", "RAN", "SPCLA", "SPCLO", "SPCLT", "TAN", "TAXA", "TECP", "TRAN",
      "VRDN", "VRDO", "TMB", "TMCP", "MCPIB"},
     "DNXXXX"},
    {{"IRS"}, "SRXXXX"},
    {{"CDS"}, "SCXXXX"},
    {{"CMDTYSWAP"}, "STXXXX"},
    {{"FXSWAP"}, "SFXXXX"},
    {{"FXSPOT"}, "IFXXXX"},
    {{"FXFWD"}, "JFXXXX"},
    {{"FRA"}, "JRXXXX"},
    {{"EQFWD"}, "JEXXXX"},
    {{"REPO"}, "LRXXXX"},
    {{"SECLOAN"}, "LSXXXX"},
    {{"INDEX"}, "TIXXXX"},
};

// One branch of the securitytype text: a CFI code that starts with the prefix, in either case, has
// this type.
struct PrefixRow {
  std::string_view prefix;  // "O_F" is the one pattern with a wildcard
  std::string_view type;
};

// The first hit wins, so "O_F" must stay ahead of "O": OCFXXX gives OOF, while OCXXXX fails the
// wildcard and gives OPT. This is no inverse of kCfiOfType, since MMF maps to CIXXXX and CI maps
// back to MF.
const PrefixRow kTypeOfCfi[] = {
    {"ES", "CS"},     {"EP", "PS"},        {"ED", "DR"},     {"EU", "MF"},     {"CE", "ETF"},    {"CI", "MF"},
    {"F", "FUT"},     {"O_F", "OOF"},      {"O", "OPT"},     {"H", "OPT"},     {"DC", "CB"},     {"DT", "MTN"},
    {"DA", "ABS"},    {"DG", "MBS"},       {"SR", "IRS"},    {"SC", "CDS"},    {"ST", "CMDTYSWAP"},
    {"SF", "FXSWAP"}, {"IF", "FXSPOT"},    {"JF", "FXFWD"},  {"JR", "FRA"},    {"JE", "EQFWD"},  {"LR", "REPO"},
    {"LS", "SECLOAN"}, {"TI", "INDEX"},
};

// One branch of the product text: each of the listed types gives the same Product value.
struct ProductRow {
  std::vector<std::string_view> types;
  std::int32_t product;
};

// Types such as FUT, OPT and MF are in no row; product_of then goes on to the CFI code.
const ProductRow kProductOfType[] = {
    {{"EUSUPRA", "FAC", "FADN", "PEF", "SUPRA"}, 1},
    {{"CB", "CORP", "CPP", "DIMSUMCORP", "DUAL", "EUCORP", "EUFRN", "FRN", "PRCORP", "STRUCT", "XLINKD", "YANK"}, 3},
    {{"FOR", "FXBN", "FXDN", "FXFWD", "FXNDF", "FXNDS", "FXSPOT", "FXSWAP"}, 4},
    {{"CS", "DR", "PS"}, 5},
    {{"BRADY", "CAN", "CTB", "DIMSUMSOV", "EUSOV", "PROV", "SOV", "TB", "TBILL", "TBOND", "TCAL", "TFRN", "TINT",
      "TIPS", "TNOTE", "TPRN"},
     6},
    {{"AMENDED", "BRIDGE", "DEFLTED", "DINP", "LOFC", "MATURED", "REPLACD", "RETIRED", "RVLV", "RVLVTRM", "SWING",
      "TERM", "WITHDRN"},
     8},
    {{"BA", "BAB", "BDN", "BN", "BNST", "BOX", "CAMM", "CD", "CL", "CLCP", "CN", "CP", "CPIB", "DN", "EUCD", "EUCP",
      "EUMTN", "EUNCP", "EUSTLQN", "EUTD", "JCD", "LQN", "MMF", "MN", "MTN", "NCD", "NCP", "ONITE", "PN", "PZFJ",
      "RCD", "SLQN", "STN", "TD", "TDR", "TLQN", "XCN", "YCD"},
     9},
    {{"ABS", "CMB", "CMBS", "CMO", "IET", "MBS", "MIO", "MPO", "MPP", "MPT", "PFAND", "TBA"}, 10},
    {{"AN", "COFO", "COFP", "GO", "MCPIB", "MT", "RAN", "REV", "SPCLA", "SPCLO", "SPCLT", "TAN", "TAXA", "TECP", "TMB",
      "TMCP", "TRAN", "VRDN", "VRDO", "WAR"},
     11},
    {{"BUYSELL", "COLLBSKT", "DVPLDG", "FORWARD", "MRGNLOAN", "REPO", "SECLOAN", "SECPLEDGE", "SFP"}, 13},
};

// Takes the first row that lists the type, ignoring case. A type in no row gives nothing rather
// than a generic code.
Answer cfi_of_type(const DerivedFields& f) {
  const std::optional<std::string_view> type = text_at(f, kSecurityType);
  if (!type) return std::nullopt;
  for (const TypeRow& row : kCfiOfType) {
    if (!text_is_any_ignore_case(*type, row.types)) continue;
    // Copied because the table's text is constant and the placeholder is overwritten. OPT with
    // PutOrCall 1 turns O?XXXX into OCXXXX; with no PutOrCall the text asks for the letter X.
    std::string cfi(row.cfi);
    if (cfi[1] == '?') cfi[1] = put_or_call_letter(f);
    return text_answer(cfi);
  }
  return std::nullopt;
}

Answer type_of_cfi(const DerivedFields& f) {
  const std::optional<std::string_view> cfi = text_at(f, kCfiCode);
  if (!cfi) return std::nullopt;
  for (const PrefixRow& row : kTypeOfCfi) {
    // "O_F" must go to the wildcard test, because as a plain prefix its underscore would have to
    // occur literally in the code.
    const bool hit = row.prefix == "O_F" ? text_is_o_any_f_ignore_case(*cfi) : text_starts_with_ignore_case(*cfi, row.prefix);
    if (hit) return text_answer(row.type);
  }
  return std::nullopt;
}

// Options without a stated side stay open: OXXXXX, which cfi_of_type yields for an option lacking
// PutOrCall, matches neither pair, so a derived CFI code does not feed a made-up side back.
Answer put_or_call_of_cfi(const DerivedFields& f) {
  const std::optional<std::string_view> cfi = text_at(f, kCfiCode);
  if (!cfi) return std::nullopt;
  if (text_starts_with_ignore_case(*cfi, "OC") || text_starts_with_ignore_case(*cfi, "HC")) return Scalar::i32(1);
  if (text_starts_with_ignore_case(*cfi, "OP") || text_starts_with_ignore_case(*cfi, "HP")) return Scalar::i32(0);
  return std::nullopt;
}

// The security type has precedence and the CFI code is the fallback, also when a type is present
// but unlisted: type MF with a CFI code starting EU gives 5 through the second test.
Answer product_of(const DerivedFields& f) {
  if (const std::optional<std::string_view> type = text_at(f, kSecurityType)) {
    for (const ProductRow& row : kProductOfType) {
      if (text_is_any_ignore_case(*type, row.types)) return Scalar::i32(row.product);
    }
  }
  if (const std::optional<std::string_view> cfi = text_at(f, kCfiCode)) {
    if (text_starts_with_ignore_case(*cfi, "E")) return Scalar::i32(5);
    if (text_starts_with_ignore_case(*cfi, "L")) return Scalar::i32(13);
  }
  return std::nullopt;
}

// Prefers a SecurityID declared as ISIN by source 4, and turns to the alternative identifiers when
// that one is missing or does not parse.
Answer country_of_issue(const DerivedFields& f) {
  std::optional<std::string> isin;
  if (text_in(f, kSecurityIdSource, {"4"})) isin = valid_isin(text_of_tag(f, kSecurityId));
  if (!isin) isin = isin_from_alt_ids(f);
  // The size test keeps the two-letter prefix whole.
  if (!isin || isin->size() < 2) return std::nullopt;
  const std::string_view prefix = std::string_view(*isin).substr(0, 2);
  const std::span<const std::string_view> countries = ::tessmar::enums::prebuilt_values("country");
  // Binary search needs the country list in ascending order. The comparison is exact, and a prefix
  // outside the list, such as XS, gives no country.
  if (!std::binary_search(countries.begin(), countries.end(), prefix)) return std::nullopt;
  return text_answer(prefix);
}

// Tries the formats in the order of the text's branches, so an identifier that several parsers
// accepted would take the first source.
Answer identifier_source(const DerivedFields& f) {
  const std::optional<std::string_view> id = text_at(f, kSecurityId);
  if (!id) return std::nullopt;
  if (IsinCode::parse(*id).ok()) return text_answer("4");
  if (CusipCode::parse(*id).ok()) return text_answer("1");
  if (SedolCode::parse(*id).ok()) return text_answer("2");
  return std::nullopt;
}

// Rebuilds the total from its parts. Cumulative 40 with 60 left gives 100, and so does cumulative
// 40 with 60 cancelled and nothing left.
Answer order_qty(const DerivedFields& f) {
  if (!is_execution(f)) return std::nullopt;
  const auto cum = decimal_of_tag(f, kCumQty);
  const auto leaves = decimal_of_tag(f, kLeavesQty);
  const auto cxl = decimal_of_tag(f, kCxlQty);
  // Must come before the plain sum: with cumulative 40, leaves 0 and cancelled 60, cumulative plus
  // leaves would answer 40 and lose the cancelled part. Absent leaves count as zero here, and an
  // absent cumulative quantity ends the row with no answer.
  if (positive(cxl) && leaves.value_or(0) == 0) return decimal_answer(add(cum, cxl));
  if (const auto total = add(cum, leaves)) return decimal_answer(total);
  // Reached when cumulative plus leaves has no answer, the second argument of the text's coalesce.
  return decimal_answer(add(cum, cxl));
}

// Most execution types are copied as the status. F and G say nothing about completeness, so the
// quantities decide between 2 and 1.
Answer ord_status(const DerivedFields& f) {
  if (!is_execution(f)) return std::nullopt;
  if (text_in(f, kExecType, {"0", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "E"})) return f.value_of(kExecType);
  if (!text_in(f, kExecType, {"F", "G"})) return std::nullopt;
  const auto leaves = decimal_of_tag(f, kLeavesQty);
  // Tested for presence first, since absent leaves must not count as a completed order.
  if (leaves && *leaves == 0) return text_answer("2");
  // Leaves above zero with a cumulative quantity of zero stays undecided, as does an absent
  // quantity.
  if (positive(leaves) && positive(decimal_of_tag(f, kCumQty))) return text_answer("1");
  return std::nullopt;
}

// Statuses in the first list leave nothing open, whatever the quantities say. Those in the second
// take the difference: 100 ordered and 30 done leaves 70. A status in neither list derives
// nothing.
Answer leaves_qty(const DerivedFields& f) {
  if (!is_execution(f)) return std::nullopt;
  if (text_in(f, kOrdStatus, {"2", "3", "4", "8", "C"})) return decimal_answer(Decimal18{0});
  if (!text_in(f, kOrdStatus, {"0", "1", "6", "E", "5", "7", "9"})) return std::nullopt;
  const auto left = difference_of(f, kOrderQty, kCumQty);
  // An overfilled order, 100 against 120, would give -20; it gets no value instead of a negative
  // or clamped one.
  if (!non_negative(left)) return std::nullopt;
  return decimal_answer(left);
}

// Both inputs are float64 fields, so the product is formed in float64. Tag 1146 is a decimal
// field, so the answer does not yet have the field's type when it leaves here.
Answer float_product(const DerivedFields& f, std::uint32_t a, std::uint32_t b) {
  const Scalar* x = f.find(a);
  const Scalar* y = f.find(b);
  if (!x || !y) return std::nullopt;
  const auto fx = x->as_f64();
  const auto fy = y->as_f64();
  if (!fx || !fy) return std::nullopt;
  return Scalar::f64(*fx * *fy);
}

// Dispatches on the tag of a row in kStandardDerivations, one case for each. It does not check
// whether the tag is already stated or derived; the passes do that before calling.
Answer compute(std::uint32_t tag, const DerivedFields& f) {
  switch (tag) {
    case kAvgPx: {
      if (!is_execution(f)) return std::nullopt;
      const auto cum = decimal_of_tag(f, kCumQty);
      const auto last = decimal_of_tag(f, kLastQty);
      // When everything executed so far is this one fill, its price is the average. With
      // cumulative 300 and last 100, earlier fills exist and their prices are unknown here.
      if (cum && last && *cum == *last && *last > 0) return f.value_of(kLastPx);
      return std::nullopt;
    }
    case kCumQty: {
      if (!is_execution(f)) return std::nullopt;
      const auto done = difference_of(f, kOrderQty, kLeavesQty);
      return non_negative(done) ? decimal_answer(done) : std::nullopt;
    }
    // Currency and SettlCurrency copy each other. This does not circle, because the passes skip a
    // tag once it is stated or derived.
    case kCurrency: return f.value_of(kSettlCurrency);
    case kSecurityIdSource: return identifier_source(f);
    case kLastPx: return decimal_answer(sum_of(f, kLastSpotRate, kLastForwardPoints));
    case kOrderQty: return order_qty(f);
    case kOrdStatus: return ord_status(f);
    case kSecurityId: {
      const std::optional<std::string> isin = isin_from_alt_ids(f);
      if (!isin) return std::nullopt;
      return text_answer(*isin);
    }
    case kSymbol: {
      // A missing SecurityID does not end the row: control falls to the alternative identifier of
      // source 8, as in the text's coalesce.
      if (text_in(f, kSecurityIdSource, {"8", "A"})) {
        if (auto id = f.value_of(kSecurityId)) return id;
      }
      return first_alt_id(f, "8");
    }
    case kTimeInForce: return text_in(f, kMsgType, {"D", "G", "8"}) ? text_answer("0") : std::nullopt;
    // Each factor is taken at nine decimals, so the product has the eighteen of the target field
    // (9 + 9). Digits past the ninth place of an input do not take part.
    case kSettlCurrAmt: return decimal_answer(product_at_scale_9(f, kGrossTradeAmt, kSettlCurrFxRate));
    case kSettlCurrency: return f.value_of(kCurrency);
    case kOrigSendingTime: {
      const Scalar* dup = f.find(kPossDupFlag);
      // An absent flag, or one that does not read as a boolean, counts as false.
      if (dup && dup->as_bool().value_or(false)) return f.value_of(kSendingTime);
      return std::nullopt;
    }
    case kBidPx: return decimal_answer(sum_of(f, kBidSpotRate, kBidForwardPoints));
    case kOfferPx: return decimal_answer(sum_of(f, kOfferSpotRate, kOfferForwardPoints));
    case kLeavesQty: return leaves_qty(f);
    case kSecurityType: return type_of_cfi(f);
    case kPutOrCall: return put_or_call_of_cfi(f);
    case kGrossTradeAmt:
      return is_execution(f) ? decimal_answer(product_at_scale_9(f, kLastQty, kLastPx)) : std::nullopt;
    case kProduct: return product_of(f);
    case kCfiCode: return cfi_of_type(f);
    case kCountryOfIssue: return country_of_issue(f);
    case kPeggedPrice: {
      const auto reference = decimal_of_tag(f, kPeggedRefPrice);
      const auto offset = decimal_of_tag(f, kPegOffsetValue);
      return decimal_answer(add(reference, offset));
    }
    case kMinPriceIncrementAmount: return float_product(f, kMinPriceIncrement, kContractMultiplier);
    case kTotalTradeQty: {
      const auto qty = decimal_of_tag(f, kLastQty);
      // The multiplier is an int32 field, so it is read as an integer and the decimal's scale
      // stays as it is: 10 times 5 gives 50.
      const Scalar* units = f.find(kTradingUnitPeriodMultiplier);
      const auto factor = units ? units->as_signed() : std::nullopt;
      if (!qty || !factor) return std::nullopt;
      return decimal_answer(checked_product_int(*qty, *factor));
    }
    case kLastMultipliedQty: return decimal_answer(product_at_scale_9(f, kLastQty, kContractMultiplier));
    // TotalTradeQty may itself be derived; its row comes earlier, so one pass can fill both.
    case kTotalGrossTradeAmt: return decimal_answer(product_at_scale_9(f, kLastPx, kTotalTradeQty));
    case kTotalTradeMultipliedQty: return decimal_answer(product_at_scale_9(f, kTotalTradeQty, kContractMultiplier));
    case kCurrencyCodeSource: return f.find(kCurrency) != nullptr ? text_answer("6") : std::nullopt;
    default: return std::nullopt;
  }
}

// Folds a malformed tag and an absent one into the same empty result, which is_standard_registry
// takes as a mismatch.
std::optional<std::uint32_t> tag_of(const tessmar::Field& field) {
  const Result<std::optional<std::uint32_t>> tag = field::stated_tag(field);
  if (!tag.ok()) return std::nullopt;
  return tag.value();
}

// Checks the group that the alternative identifier texts index into: counter tag 454 and a list of
// structs with exactly three children in this order. A registry that adds or reorders a child is
// not standard.
bool group_is_standard(const FixRegistry& registry) {
  const tessmar::Field* group = registry.definition_by_kind_and_name(DefinitionKind::Group, "secaltids");
  if (group == nullptr || group->name() != "secaltids") return false;
  const auto counter = group->metadata().get_by_key("FIX:counter");
  if (!counter || catalog::parse_tag(*counter) != 454) return false;
  const DataType& list = group->dtype();
  if (!is_serie_tag(list.tag())) return false;
  // item() is asked for after the list test above, since other data types have no item to give.
  const tessmar::Field* item = &list.item();
  if (item->name() != "secaltid") return false;
  const auto children = item->dtype().children();
  if (item->dtype().tag() != DataTypeTag::Struct || children.size() != 3) return false;
  // The size test above makes these three indexes valid.
  return children[0].name() == "securityaltid" && standard_type_matches(7, children[0].dtype()) &&
         children[1].name() == "securityaltidsource" && standard_type_matches(7, children[1].dtype()) &&
         children[2].name() == "symbolpositionnumber" && standard_type_matches(6, children[2].dtype());
}

}  // namespace

// An unknown kind matches no type, so a bad table row makes the registry check fail rather than
// pass. Decimals need the exact precision and scale, as the computations here assume eighteen
// decimals.
bool standard_type_matches(std::uint8_t kind, const DataType& dtype) {
  switch (kind) {
    case 0: return dtype.tag() == DataTypeTag::Boolean;
    case 1: return dtype.tag() == DataTypeTag::Country;
    case 2: return dtype.tag() == DataTypeTag::Ccy;
    case 3:
      return dtype.tag() == DataTypeTag::DateTime64 && dtype.unit() == TimeUnit::Nanosecond &&
             dtype.timezone() == Timezone::utc();
    case 4:
      return dtype.tag() == DataTypeTag::Decimal128 && dtype.precision() == 38 && dtype.scale() == 18;
    case 5: return dtype.tag() == DataTypeTag::Float64;
    case 6: return dtype.tag() == DataTypeTag::Int32;
    case 7: return dtype.tag() == DataTypeTag::Utf8String;
    default: return false;
  }
}

bool is_standard_registry(const FixRegistry& registry) {
  // Runs on across both loops, so the registry's own fields followed by the catalog entries must
  // together give the table's rows in order.
  std::size_t matched = 0;
  auto visit = [&](const tessmar::Field& field) {
    const auto text = field.metadata().get_by_key("FIX:derivation");
    if (!text) return true;
    // Rejects a derivation beyond the table's last row before it could be used as an index.
    if (matched >= kStandardDerivations.size()) return false;
    const StandardDerivation& row = kStandardDerivations[matched++];
    const auto tag = tag_of(field);
    return tag && *tag == row.tag && *text == row.text;
  };
  for (std::uint32_t slot : registry.field_order) {
    // Slots that are out of range or no longer live are passed over without counting as a
    // mismatch.
    if (slot >= registry.fields.size() || !registry.slot_keys[slot].live) continue;
    if (!visit(registry.fields[slot])) return false;
  }
  for (std::uint32_t position : registry.catalog.entry_order) {
    if (!visit(registry.catalog.entries[position].field)) return false;
  }
  // Without this count, a registry declaring only the first few derivations would pass.
  if (matched != kStandardDerivations.size()) return false;
  // Input fields carry no derivation text and were not checked above, so every field is looked up
  // here for name, stated tag and type.
  for (const StandardField& row : kStandardFields) {
    const tessmar::Field* field = registry.field_by_tag(row.tag);
    if (field == nullptr || field->name() != row.name) return false;
    const auto stated = field->metadata().get_by_key("FIX:tag");
    if (!stated || catalog::parse_tag(*stated) != static_cast<std::int32_t>(row.tag)) return false;
    if (!standard_type_matches(row.kind, field->dtype())) return false;
  }
  return group_is_standard(registry);
}

namespace {

using RowMask = std::uint32_t;
static_assert(kStandardDerivations.size() <= 32);
// The 29 lowest bits, 0x1FFFFFFF; bit i stands for kStandardDerivations[i].
constexpr RowMask kAllRows = (RowMask{1} << kStandardDerivations.size()) - 1;

// What the texts read, off the texts themselves, once: for each row the
// rows whose texts read its field (what to compute again once the row
// derived something), the fields and group it reads (bits as in
// `MessageReads::absent`), and its own field's bit.
struct RowReads {
  // Row masks. For lastpx, row 4, these are avgpx (0), grosstradeamt (18) and totalgrosstradeamt
  // (26).
  std::array<RowMask, kStandardDerivations.size()> readers{};
  // Field masks. For lastpx these are bits 28 and 29, lastspotrate and lastforwardpoints; all ones
  // means that the inputs are unknown.
  std::array<std::uint64_t, kStandardDerivations.size()> inputs{};
  // A single bit each. It is a position in kStandardFields, not the row number: orderqty is row 5
  // but field bit 7.
  std::array<std::uint64_t, kStandardDerivations.size()> own{};
};

constexpr std::uint64_t field_bit(std::string_view name) {
  if (name == "secaltids") return kAltIdsBit;
  for (std::size_t at = 0; at < kStandardFields.size(); ++at) {
    if (kStandardFields[at].name == name) return std::uint64_t{1} << at;
  }
  return ~std::uint64_t{0};  // no such field: the row is never skipped
}
// An unknown name yields all 64 bits, so a count of one also proves that the name was found.
static_assert([] {
  for (const StandardDerivation& row : kStandardDerivations) {
    if (std::popcount(field_bit(row.field)) != 1) return false;
  }
  return true;
}(), "every standard row fills one standard field");

const RowReads& standard_reads() {
  // Built on the first call and shared from then on; C++ makes this initialization happen once
  // even with concurrent callers.
  static const RowReads reads = [] {
    RowReads out;
    for (std::size_t reader = 0; reader < kStandardDerivations.size(); ++reader) {
      out.own[reader] = field_bit(kStandardDerivations[reader].field);
      Result<Term> term = Term::parse(kStandardDerivations[reader].text);
      if (!term.ok()) {  // cannot happen for the fixed texts; recompute everything then, skipping nothing
        out.readers.fill(kAllRows);
        out.inputs.fill(~std::uint64_t{0});
        return out;
      }
      for (const std::string& column : term.value().columns()) {
        out.inputs[reader] |= field_bit(column);
        // Turns the relation round: the text of reader names the column, and the row filling that
        // column records reader.
        for (std::size_t read = 0; read < kStandardDerivations.size(); ++read) {
          if (kStandardDerivations[read].field == column) out.readers[read] |= RowMask{1} << reader;
        }
      }
    }
    return out;
  }();
  return reads;
}

// The bits of the fields the entries derive.
std::uint64_t derived_bits(const std::vector<DerivedEntry>& entries) {
  // Starts the mask from entries that exist before the first pass. A tag outside kStandardFields
  // adds no bit.
  std::uint64_t out = 0;
  for (const DerivedEntry& entry : entries) {
    for (std::size_t at = 0; at < kStandardFields.size(); ++at) {
      if (kStandardFields[at].tag == entry.tag) out |= std::uint64_t{1} << at;
    }
  }
  return out;
}

// The rows whose texts are sums and products of their inputs: null as soon
// as one input is.
constexpr RowMask kStrictRows = [] {
  // Leaving a row out costs only some skipped work, but listing one that can answer despite an
  // absent input would suppress its value. orderqty, which tolerates absent leaves, must therefore
  // stay out.
  RowMask out = 0;
  for (std::size_t row = 0; row < kStandardDerivations.size(); ++row) {
    switch (kStandardDerivations[row].tag) {
      case kLastPx: case kSettlCurrAmt: case kBidPx: case kOfferPx: case kPeggedPrice: case kMinPriceIncrementAmount:
      case kTotalTradeQty: case kLastMultipliedQty: case kTotalGrossTradeAmt: case kTotalTradeMultipliedQty:
        out |= RowMask{1} << row;
        break;
      default: break;
    }
  }
  return out;
}();

// Whether the row derives nothing whatever the reads it makes: every input
// is absent (each text is null over null inputs), or one is and the row is
// strict.
bool derives_nothing(std::size_t row, std::uint64_t inputs, std::uint64_t absent) {
  // Must come first, since with all bits set the strict test below would skip the row on any
  // absent field.
  if (inputs == ~std::uint64_t{0}) return false;  // what the row reads is not known
  if ((kStrictRows >> row & 1u) != 0) return (inputs & absent) != 0;
  return (inputs & ~absent) == 0;
}

// One pass over the rows of `pending`; answers the rows to compute next pass.
// A row that derives nothing whatever it reads is not computed.
RowMask pass_over(DerivedFields& fields, RowMask pending, std::uint64_t& derived) {
  const RowReads& reads = standard_reads();
  const MessageReads& state = fields.reads;  // walked already
  RowMask next = 0;
  // Rows in ascending order: a row adds only later rows to this pass.
  while (pending != 0) {
    // Picks the lowest pending row, including one that an earlier row of this pass has just added.
    const auto i = static_cast<std::size_t>(std::countr_zero(pending));
    const RowMask bit = RowMask{1} << i;
    pending &= ~bit;
    // A field absent from the message stops counting as absent once it is derived; without the
    // mask, rows fed by derived values would be skipped.
    if (derives_nothing(i, reads.inputs[i], state.absent & ~derived)) continue;
    const std::uint32_t tag = kStandardDerivations[i].tag;
    // An entry of the row's own field exists only as this state derived it.
    if ((derived & reads.own[i]) != 0 || fields.is_stated(tag)) continue;
    Answer answer = compute(tag, fields);
    // A row with no answer, or whose value push_derived does not take, wakes no readers.
    if (!answer || !push_derived(fields, tag, std::move(answer))) continue;
    derived |= reads.own[i];
    // Readers after this row see the entry in this pass, the others in the next.
    const RowMask later = reads.readers[i] & ~((bit << 1) - 1);
    pending |= later;
    next |= reads.readers[i] & ~later;
  }
  return next;
}

}  // namespace

void standard_pass(const FixMsg& message, std::vector<DerivedEntry>& entries) {
  DerivedFields fields{message, entries};
  for (const StandardDerivation& row : kStandardDerivations) {
    // Tested against the growing list, so a value once appended is kept and not computed again.
    if (fields.derived(row.tag) || fields.is_stated(row.tag)) continue;
    push_derived(fields, row.tag, compute(row.tag, fields));
  }
}

std::uint64_t standard_passes(const FixMsg& message, std::vector<DerivedEntry>& entries, std::size_t max_passes) {
  DerivedFields fields{message, entries};
  // Has to run before the first pass, because pass_over reads the absent bits directly.
  fields.known_absent();  // the row walked
  std::uint64_t derived = entries.empty() ? 0 : derived_bits(entries);
  RowMask pending = kAllRows;
  // Ends without relying on max_passes: rows return only after some row derived, and each row
  // derives at most once. With max_passes 0 nothing is computed, yet the mask below is still
  // answered.
  for (std::size_t pass = 0; pass < max_passes && pending != 0; ++pass) pending = pass_over(fields, pending, derived);
  return fields.reads.no_child;
}

}  // namespace tessmar::fix::enrich
