// The 29 standard derivation texts, byte for byte, in ascending tag order,
// and the 51 fields of standard names, tags and kinds they read and fill.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tessmar::fix::enrich {

// Ties a derived field to the expression that defines it. The two tables below work by position as
// well as by content: a row's index in kStandardDerivations is its bit in the row masks of the
// passes, and an index in kStandardFields is the bit of that field in the masks of absent and
// derived fields. The registry check compares both tables with what a registry declares, and the
// passes take from them the order of computation and the dependencies between rows.
struct StandardDerivation {
  // Selects the case in compute and identifies the entry that the row appends. It must equal the
  // tag that the registry's field states at the same position among the derivations. A row whose
  // tag has no case in compute would derive nothing, because the default branch there answers
  // empty, so a new row needs a new case.
  std::uint32_t tag;
  // Must be spelled exactly like a name in kStandardFields; a static_assert stops the build
  // otherwise. The same spelling is compared with the column names read in the other texts to find
  // which rows depend on this one. For example, "lastpx" occurs as a column in the texts of avgpx,
  // grosstradeamt and totalgrosstradeamt, so these are tried again after lastpx is derived.
  std::string_view field;
  // Compared as a whole with the field's FIX:derivation metadata, so even one different space
  // makes the registry non-standard. It is parsed just for the columns it reads; the value itself
  // comes from compute. Changing a text without its case in compute would leave the two with
  // different results, and changing the case alone would do the same for a registry that still
  // passes the check.
  std::string_view text;
};

/// Kinds of `StandardField::kind`: 0 boolean, 1 country, 2 currency, 3 timestamp
/// (nanoseconds, UTC), 4 decimal128(38, 18), 5 float64, 6 int32, 7 utf8.
struct StandardField {
  // Compared exactly and in lower case, both with the registry field's name and with the column
  // names of the texts. A column found neither here nor as secaltids marks its row as having
  // unknown inputs, which keeps the row from being skipped.
  std::string_view name;
  // The key by which the registry check finds the field, which must also state this number in its
  // FIX:tag metadata. It links derived entries to their bits too: an entry with tag 31 sets bit 4,
  // the position of lastpx.
  std::uint32_t tag;
  // Must be one of the kinds that standard_type_matches knows, since any other number matches no
  // data type and would make every registry fail the check. It gives the declared type, which can
  // differ from the type a computation works in: minpriceincrementamount is kind 4, while both of
  // its factors are kind 5.
  std::uint8_t kind;
};

// Order matters twice: the registry must declare its derivations in this sequence, and a pass
// computes rows from top to bottom. totaltradeqty stands before totalgrosstradeamt, so both can be
// filled in one pass, whereas settlcurramt stands before grosstradeamt and has to wait for the
// next. Adjacent string literals join with nothing between them, so a piece may end inside a word:
// "is no" and "t null" give "is not null". A space at a break has to be written in one of the
// pieces. The row masks have 32 bits, which bounds the number of rows.
inline constexpr std::array<StandardDerivation, 29> kStandardDerivations = {{
    {6, "avgpx",
     "case when msgtype in ('8', '9') and cumqty = lastqty and lastqty > 0 then lastpx end"},
    {14, "cumqty",
     "case when msgtype in ('8', '9') and orderqty - leavesqty >= 0 then orderqty - leavesqty end"},
    {15, "currency",
     "settlcurrency"},
    {22, "securityidsource",
     "case when try_cast(securityid as isin) is not null then '4' when try_cast(securityid as cusip) is no"
     "t null then '1' when try_cast(securityid as sedol) is not null then '2' end"},
    {31, "lastpx",
     "lastspotrate + lastforwardpoints"},
    {38, "orderqty",
     "case when msgtype in ('8', '9') and cxlqty > 0 and coalesce(leavesqty, 0) = 0 then cumqty + cxlqty w"
     "hen msgtype in ('8', '9') then coalesce(cumqty + leavesqty, cumqty + cxlqty) end"},
    {39, "ordstatus",
     "case when msgtype in ('8', '9') and exectype in ('0', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', '"
     "C', 'E') then exectype when msgtype in ('8', '9') and exectype in ('F', 'G') and leavesqty = 0 then "
     "'2' when msgtype in ('8', '9') and exectype in ('F', 'G') and leavesqty > 0 and cumqty > 0 then '1' "
     "end"},
    {48, "securityid",
     "try_cast(secaltids[securityaltidsource = '4'][0].securityaltid as isin)"},
    {55, "symbol",
     "coalesce(case when securityidsource in ('8', 'A') then securityid end, secaltids[securityaltidsource"
     " = '8'][0].securityaltid)"},
    {59, "timeinforce",
     "case when msgtype in ('D', 'G', '8') then '0' end"},
    {119, "settlcurramt",
     "try_cast(grosstradeamt as decimal128(38,9)) * try_cast(settlcurrfxrate as decimal128(38,9))"},
    {120, "settlcurrency",
     "currency"},
    {122, "origsendingtime",
     "case when possdupflag then sendingtime end"},
    {132, "bidpx",
     "bidspotrate + bidforwardpoints"},
    {133, "offerpx",
     "offerspotrate + offerforwardpoints"},
    {151, "leavesqty",
     "case when msgtype in ('8', '9') and ordstatus in ('2', '3', '4', '8', 'C') then 0 when msgtype in ('"
     "8', '9') and ordstatus in ('0', '1', '6', 'E', '5', '7', '9') and orderqty - cumqty >= 0 then orderq"
     "ty - cumqty end"},
    {167, "securitytype",
     "case when cficode ilike 'ES%' then 'CS' when cficode ilike 'EP%' then 'PS' when cficode ilike 'ED%' "
     "then 'DR' when cficode ilike 'EU%' then 'MF' when cficode ilike 'CE%' then 'ETF' when cficode ilike "
     "'CI%' then 'MF' when cficode ilike 'F%' then 'FUT' when cficode ilike 'O_F%' then 'OOF' when cficode"
     " ilike 'O%' then 'OPT' when cficode ilike 'H%' then 'OPT' when cficode ilike 'DC%' then 'CB' when cf"
     "icode ilike 'DT%' then 'MTN' when cficode ilike 'DA%' then 'ABS' when cficode ilike 'DG%' then 'MBS'"
     " when cficode ilike 'SR%' then 'IRS' when cficode ilike 'SC%' then 'CDS' when cficode ilike 'ST%' th"
     "en 'CMDTYSWAP' when cficode ilike 'SF%' then 'FXSWAP' when cficode ilike 'IF%' then 'FXSPOT' when cf"
     "icode ilike 'JF%' then 'FXFWD' when cficode ilike 'JR%' then 'FRA' when cficode ilike 'JE%' then 'EQ"
     "FWD' when cficode ilike 'LR%' then 'REPO' when cficode ilike 'LS%' then 'SECLOAN' when cficode ilike"
     " 'TI%' then 'INDEX' end"},
    {201, "putorcall",
     "case when cficode ilike 'OC%' then 1 when cficode ilike 'OP%' then 0 when cficode ilike 'HC%' then 1"
     " when cficode ilike 'HP%' then 0 end"},
    {381, "grosstradeamt",
     "case when msgtype in ('8', '9') then try_cast(lastqty as decimal128(38,9)) * try_cast(lastpx as deci"
     "mal128(38,9)) end"},
    {460, "product",
     "case when upper(securitytype) in ('EUSUPRA', 'FAC', 'FADN', 'PEF', 'SUPRA') then 1 when upper(securi"
     "tytype) in ('CB', 'CORP', 'CPP', 'DIMSUMCORP', 'DUAL', 'EUCORP', 'EUFRN', 'FRN', 'PRCORP', 'STRUCT',"
     " 'XLINKD', 'YANK') then 3 when upper(securitytype) in ('FOR', 'FXBN', 'FXDN', 'FXFWD', 'FXNDF', 'FXN"
     "DS', 'FXSPOT', 'FXSWAP') then 4 when upper(securitytype) in ('CS', 'DR', 'PS') then 5 when upper(sec"
     "uritytype) in ('BRADY', 'CAN', 'CTB', 'DIMSUMSOV', 'EUSOV', 'PROV', 'SOV', 'TB', 'TBILL', 'TBOND', '"
     "TCAL', 'TFRN', 'TINT', 'TIPS', 'TNOTE', 'TPRN') then 6 when upper(securitytype) in ('AMENDED', 'BRID"
     "GE', 'DEFLTED', 'DINP', 'LOFC', 'MATURED', 'REPLACD', 'RETIRED', 'RVLV', 'RVLVTRM', 'SWING', 'TERM',"
     " 'WITHDRN') then 8 when upper(securitytype) in ('BA', 'BAB', 'BDN', 'BN', 'BNST', 'BOX', 'CAMM', 'CD"
     "', 'CL', 'CLCP', 'CN', 'CP', 'CPIB', 'DN', 'EUCD', 'EUCP', 'EUMTN', 'EUNCP', 'EUSTLQN', 'EUTD', 'JCD"
     "', 'LQN', 'MMF', 'MN', 'MTN', 'NCD', 'NCP', 'ONITE', 'PN', 'PZFJ', 'RCD', 'SLQN', 'STN', 'TD', 'TDR'"
     ", 'TLQN', 'XCN', 'YCD') then 9 when upper(securitytype) in ('ABS', 'CMB', 'CMBS', 'CMO', 'IET', 'MBS"
     "', 'MIO', 'MPO', 'MPP', 'MPT', 'PFAND', 'TBA') then 10 when upper(securitytype) in ('AN', 'COFO', 'C"
     "OFP', 'GO', 'MCPIB', 'MT', 'RAN', 'REV', 'SPCLA', 'SPCLO', 'SPCLT', 'TAN', 'TAXA', 'TECP', 'TMB', 'T"
     "MCP', 'TRAN', 'VRDN', 'VRDO', 'WAR') then 11 when upper(securitytype) in ('BUYSELL', 'COLLBSKT', 'DV"
     "PLDG', 'FORWARD', 'MRGNLOAN', 'REPO', 'SECLOAN', 'SECPLEDGE', 'SFP') then 13 when cficode ilike 'E%'"
     " then 5 when cficode ilike 'L%' then 13 end"},
    {461, "cficode",
     "case when upper(securitytype) in ('CS') then 'ESXXXX' when upper(securitytype) in ('PS') then 'EPXXX"
     "X' when upper(securitytype) in ('DR') then 'EDXXXX' when upper(securitytype) in ('MF', 'MMF') then '"
     "CIXXXX' when upper(securitytype) in ('ETF') then 'CEXXXX' when upper(securitytype) in ('FUT') then '"
     "FXXXXX' when upper(securitytype) in ('OPT', 'OOP', 'OOC') then concat('O', case when putorcall = 1 t"
     "hen 'C' when putorcall = 0 then 'P' else 'X' end, 'XXXX') when upper(securitytype) in ('OOF') then c"
     "oncat('O', case when putorcall = 1 then 'C' when putorcall = 0 then 'P' else 'X' end, 'FXXX') when u"
     "pper(securitytype) in ('CB') then 'DCXXXX' when upper(securitytype) in ('MTN', 'EUMTN') then 'DTXXXX"
     "' when upper(securitytype) in ('ABS') then 'DAXXXX' when upper(securitytype) in ('MBS', 'CMBS', 'CMO"
     "', 'TBA', 'PFAND', 'MPT', 'IET', 'MIO', 'MPO', 'MPP', 'CMB') then 'DGXXXX' when upper(securitytype) "
     "in ('CORP', 'EUCORP', 'YANK', 'PRCORP', 'DUAL', 'XLINKD', 'DIMSUMCORP') then 'DBXXXX' when upper(sec"
     "uritytype) in ('FRN', 'EUFRN', 'TFRN') then 'DBVXXX' when upper(securitytype) in ('TBOND', 'TNOTE', "
     "'SOV', 'EUSOV', 'BRADY', 'PROV', 'CAN', 'DIMSUMSOV', 'TIPS') then 'DBXXXX' when upper(securitytype) "
     "in ('TBILL', 'TB', 'CTB', 'CP', 'CD', 'BA', 'BN', 'CL', 'DN', 'EUCD', 'EUCP', 'LQN', 'ONITE', 'PN', "
     "'STN', 'TD', 'XCN', 'YCD', 'NCD', 'NCP', 'JCD', 'RCD', 'TDR', 'TLQN', 'SLQN', 'CPIB', 'CLCP', 'CAMM'"
     ", 'BAB', 'BDN', 'BNST', 'BOX', 'CN', 'EUNCP', 'EUSTLQN', 'EUTD', 'MN', 'PZFJ') then 'DYXXXX' when up"
     "per(securitytype) in ('GO', 'REV', 'AN', 'COFO', 'COFP', 'MT', 'RAN', 'SPCLA', 'SPCLO', 'SPCLT', 'TA"
     "N', 'TAXA', 'TECP', 'TRAN', 'VRDN', 'VRDO', 'TMB', 'TMCP', 'MCPIB') then 'DNXXXX' when upper(securit"
     "ytype) in ('IRS') then 'SRXXXX' when upper(securitytype) in ('CDS') then 'SCXXXX' when upper(securit"
     "ytype) in ('CMDTYSWAP') then 'STXXXX' when upper(securitytype) in ('FXSWAP') then 'SFXXXX' when uppe"
     "r(securitytype) in ('FXSPOT') then 'IFXXXX' when upper(securitytype) in ('FXFWD') then 'JFXXXX' when"
     " upper(securitytype) in ('FRA') then 'JRXXXX' when upper(securitytype) in ('EQFWD') then 'JEXXXX' wh"
     "en upper(securitytype) in ('REPO') then 'LRXXXX' when upper(securitytype) in ('SECLOAN') then 'LSXXX"
     "X' when upper(securitytype) in ('INDEX') then 'TIXXXX' end"},
    {470, "countryofissue",
     "case when substring(coalesce(case when securityidsource = '4' then try_cast(securityid as isin) end,"
     " try_cast(secaltids[securityaltidsource = '4'][0].securityaltid as isin)), 1, 2) in ('AD', 'AE', 'AF"
     "', 'AG', 'AI', 'AL', 'AM', 'AO', 'AQ', 'AR', 'AS', 'AT', 'AU', 'AW', 'AX', 'AZ', 'BA', 'BB', 'BD', '"
     "BE', 'BF', 'BG', 'BH', 'BI', 'BJ', 'BL', 'BM', 'BN', 'BO', 'BQ', 'BR', 'BS', 'BT', 'BV', 'BW', 'BY',"
     " 'BZ', 'CA', 'CC', 'CD', 'CF', 'CG', 'CH', 'CI', 'CK', 'CL', 'CM', 'CN', 'CO', 'CR', 'CU', 'CV', 'CW"
     "', 'CX', 'CY', 'CZ', 'DE', 'DJ', 'DK', 'DM', 'DO', 'DZ', 'EC', 'EE', 'EG', 'EH', 'ER', 'ES', 'ET', '"
     "FI', 'FJ', 'FK', 'FM', 'FO', 'FR', 'GA', 'GB', 'GD', 'GE', 'GF', 'GG', 'GH', 'GI', 'GL', 'GM', 'GN',"
     " 'GP', 'GQ', 'GR', 'GS', 'GT', 'GU', 'GW', 'GY', 'HK', 'HM', 'HN', 'HR', 'HT', 'HU', 'ID', 'IE', 'IL"
     "', 'IM', 'IN', 'IO', 'IQ', 'IR', 'IS', 'IT', 'JE', 'JM', 'JO', 'JP', 'KE', 'KG', 'KH', 'KI', 'KM', '"
     "KN', 'KP', 'KR', 'KW', 'KY', 'KZ', 'LA', 'LB', 'LC', 'LI', 'LK', 'LR', 'LS', 'LT', 'LU', 'LV', 'LY',"
     " 'MA', 'MC', 'MD', 'ME', 'MF', 'MG', 'MH', 'MK', 'ML', 'MM', 'MN', 'MO', 'MP', 'MQ', 'MR', 'MS', 'MT"
     "', 'MU', 'MV', 'MW', 'MX', 'MY', 'MZ', 'NA', 'NC', 'NE', 'NF', 'NG', 'NI', 'NL', 'NO', 'NP', 'NR', '"
     "NU', 'NZ', 'OM', 'PA', 'PE', 'PF', 'PG', 'PH', 'PK', 'PL', 'PM', 'PN', 'PR', 'PS', 'PT', 'PW', 'PY',"
     " 'QA', 'RE', 'RO', 'RS', 'RU', 'RW', 'SA', 'SB', 'SC', 'SD', 'SE', 'SG', 'SH', 'SI', 'SJ', 'SK', 'SL"
     "', 'SM', 'SN', 'SO', 'SR', 'SS', 'ST', 'SV', 'SX', 'SY', 'SZ', 'TC', 'TD', 'TF', 'TG', 'TH', 'TJ', '"
     "TK', 'TL', 'TM', 'TN', 'TO', 'TR', 'TT', 'TV', 'TW', 'TZ', 'UA', 'UG', 'UM', 'US', 'UY', 'UZ', 'VA',"
     " 'VC', 'VE', 'VG', 'VI', 'VN', 'VU', 'WF', 'WS', 'YE', 'YT', 'ZA', 'ZM', 'ZW') then substring(coales"
     "ce(case when securityidsource = '4' then try_cast(securityid as isin) end, try_cast(secaltids[securi"
     "tyaltidsource = '4'][0].securityaltid as isin)), 1, 2) end"},
    {839, "peggedprice",
     "peggedrefprice + try_cast(pegoffsetvalue as decimal128(38,18))"},
    {1146, "minpriceincrementamount",
     "minpriceincrement * contractmultiplier"},
    {2367, "totaltradeqty",
     "lastqty * tradingunitperiodmultiplier"},
    {2368, "lastmultipliedqty",
     "try_cast(lastqty as decimal128(38,9)) * try_cast(contractmultiplier as decimal128(38,9))"},
    {2369, "totalgrosstradeamt",
     "try_cast(lastpx as decimal128(38,9)) * try_cast(totaltradeqty as decimal128(38,9))"},
    {2370, "totaltrademultipliedqty",
     "try_cast(totaltradeqty as decimal128(38,9)) * try_cast(contractmultiplier as decimal128(38,9))"},
    {2897, "currencycodesource",
     "case when currency is not null then '6' end"},
}};

// Holds inputs as well as derived fields; msgtype and lastqty, for instance, are read by rows but
// filled by none. Position i is bit i of a 64-bit mask, so the 51 fields take bits 0 to 50, and
// the secaltids group has a bit constant of its own. Inserting a field shifts the bits of those
// after it, including the bits that standard_passes answers to its caller, so code that holds such
// masks must take positions from this table. The last field, symbolpositionnumber, is bit 50.
inline constexpr std::array<StandardField, 51> kStandardFields = {{
    {"avgpx", 6, 4},
    {"cumqty", 14, 4},
    {"currency", 15, 2},
    {"securityidsource", 22, 7},
    {"lastpx", 31, 4},
    {"lastqty", 32, 4},
    {"msgtype", 35, 7},
    {"orderqty", 38, 4},
    {"ordstatus", 39, 7},
    {"possdupflag", 43, 0},
    {"securityid", 48, 7},
    {"sendingtime", 52, 3},
    {"symbol", 55, 7},
    {"timeinforce", 59, 7},
    {"cxlqty", 84, 4},
    {"settlcurramt", 119, 4},
    {"settlcurrency", 120, 2},
    {"origsendingtime", 122, 3},
    {"bidpx", 132, 4},
    {"offerpx", 133, 4},
    {"exectype", 150, 7},
    {"leavesqty", 151, 4},
    {"settlcurrfxrate", 155, 5},
    {"securitytype", 167, 7},
    {"bidspotrate", 188, 4},
    {"bidforwardpoints", 189, 4},
    {"offerspotrate", 190, 4},
    {"offerforwardpoints", 191, 4},
    {"lastspotrate", 194, 4},
    {"lastforwardpoints", 195, 4},
    {"putorcall", 201, 6},
    {"pegoffsetvalue", 211, 5},
    {"contractmultiplier", 231, 5},
    {"grosstradeamt", 381, 4},
    {"nosecurityaltid", 454, 6},
    {"securityaltid", 455, 7},
    {"securityaltidsource", 456, 7},
    {"product", 460, 6},
    {"cficode", 461, 7},
    {"countryofissue", 470, 1},
    {"peggedprice", 839, 4},
    {"minpriceincrement", 969, 5},
    {"peggedrefprice", 1095, 4},
    {"minpriceincrementamount", 1146, 4},
    {"tradingunitperiodmultiplier", 2353, 6},
    {"totaltradeqty", 2367, 4},
    {"lastmultipliedqty", 2368, 4},
    {"totalgrosstradeamt", 2369, 4},
    {"totaltrademultipliedqty", 2370, 4},
    {"currencycodesource", 2897, 7},
    {"symbolpositionnumber", 2957, 6},
}};

}  // namespace tessmar::fix::enrich
