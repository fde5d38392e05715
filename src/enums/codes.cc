#include "enums/codes.h"

namespace tessmar::enums {
namespace {

constexpr std::string_view kCcy[] = {
    "AED", "AFN", "ALL", "AMD", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT", "BHD",
    "BIF", "BMD", "BND", "BOB", "BOV", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD", "CAD", "CDF",
    "CHE", "CHF", "CHW", "CLF", "CLP", "CNY", "COP", "COU", "CRC", "CUP", "CVE", "CZK", "DJF",
    "DKK", "DOP", "DZD", "EGP", "ERN", "ETB", "EUR", "FJD", "FKP", "GBP", "GEL", "GHS", "GIP",
    "GMD", "GNF", "GTQ", "GYD", "HKD", "HNL", "HTG", "HUF", "IDR", "ILS", "INR", "IQD", "IRR",
    "ISK", "JMD", "JOD", "JPY", "KES", "KGS", "KHR", "KMF", "KPW", "KRW", "KWD", "KYD", "KZT",
    "LAK", "LBP", "LKR", "LRD", "LSL", "LYD", "MAD", "MDL", "MGA", "MKD", "MMK", "MNT", "MOP",
    "MRU", "MUR", "MVR", "MWK", "MXN", "MXV", "MYR", "MZN", "NAD", "NGN", "NIO", "NOK", "NPR",
    "NZD", "OMR", "PAB", "PEN", "PGK", "PHP", "PKR", "PLN", "PYG", "QAR", "RON", "RSD", "RUB",
    "RWF", "SAR", "SBD", "SCR", "SDG", "SEK", "SGD", "SHP", "SLE", "SOS", "SRD", "SSP", "STN",
    "SVC", "SYP", "SZL", "THB", "TJS", "TMT", "TND", "TOP", "TRY", "TTD", "TWD", "TZS", "UAH",
    "UGX", "USD", "USN", "UYI", "UYU", "UYW", "UZS", "VED", "VES", "VND", "VUV", "WST", "XAF",
    "XAG", "XAU", "XBA", "XBB", "XBC", "XBD", "XCD", "XCG", "XDR", "XOF", "XPD", "XPF", "XPT",
    "XSU", "XTS", "XUA", "XXX", "YER", "ZAR", "ZMW", "ZWG",
};

constexpr std::string_view kCountry[] = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ",
    "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BQ", "BR", "BS",
    "BT", "BV", "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN",
    "CO", "CR", "CU", "CV", "CW", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE",
    "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "GA", "GB", "GD", "GE", "GF",
    "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK", "HM",
    "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IM", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM",
    "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LB", "LC",
    "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH", "MK",
    "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA",
    "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF", "PG",
    "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU", "RW",
    "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "SS",
    "ST", "SV", "SX", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM", "TN", "TO",
    "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI",
    "VN", "VU", "WF", "WS", "YE", "YT", "ZA", "ZM", "ZW",
};

constexpr std::string_view kMic[] = {
    "AQEU", "AQXE", "ARCX", "BATD", "BATE", "BATS", "BATY", "BCXE", "BMTF", "BVMF", "C2OX", "CCFX",
    "CEDX", "CEUX", "CHID", "CHIX", "DIFX", "DUMX", "EDGA", "EDGX", "EPEX", "GMNI", "IEXG", "IFAD",
    "IFEU", "IFLL", "IFSG", "IFUS", "MCRY", "MEMX", "MISX", "NDEX", "NEOE", "NORX", "OTCM", "RTSX",
    "SGMX", "TRQX", "XADS", "XAMS", "XASE", "XASX", "XATH", "XBER", "XBKK", "XBOM", "XBOS", "XBRU",
    "XBUD", "XCBF", "XCBO", "XCBT", "XCEC", "XCHI", "XCIS", "XCME", "XCSE", "XDCE", "XDFM", "XDUB",
    "XDUS", "XEEE", "XETR", "XEUR", "XFRA", "XHEL", "XHKG", "XICE", "XIDX", "XINE", "XIST", "XISX",
    "XJSE", "XKFE", "XKLS", "XKOS", "XKRX", "XLIS", "XLIT", "XLME", "XLON", "XMAD", "XMAT", "XMEX",
    "XMIL", "XMOD", "XMON", "XMUN", "XNAS", "XNGO", "XNSE", "XNYM", "XNYS", "XOFF", "XOSE", "XOSL",
    "XPAR", "XPHL", "XPRA", "XRIS", "XSAU", "XSES", "XSFE", "XSGE", "XSHE", "XSHG", "XSIM", "XSTO",
    "XSTU", "XSWX", "XTAE", "XTAI", "XTAL", "XTKS", "XTKT", "XTSE", "XTSX", "XVTX", "XWAR", "XWBO",
    "XXXX", "XZCE",
};

constexpr std::string_view kSide[] = {
    "ASDEF", "BORROW", "BUY", "BUYMINUS", "CROSS", "CROSSSH", "CROSSSHX", "LEND", "OPPOSITE",
    "REDEEM", "SELL", "SELLPLUS", "SELLUND", "SSHORT", "SSHORTEX", "SUBSCR", "UNDISC", "UNKNOWN",
};

constexpr std::string_view kState[] = {
    "00UNKNOWN", "10PENDING", "10PENDNEW", "10QUEUED", "20ACCEPTED", "20NEW", "20STARTING",
    "20SUBMITTD", "30RUNNING", "30STATUS", "30TRIGGER", "40INPROGR", "40PARTFILL", "40TRADE",
    "40TRDCORR", "40TRDCXL", "40TRDHOLD", "50PAUSED", "50STOPPED", "50SUSPEND", "60PENDCXL",
    "60PENDRPL", "70REPLACED", "70RESTATED", "80CALCULAT", "80COMPLETE", "80DONEDAY", "80FILLED",
    "80SUCCESS", "80TRDRELS", "90CANCELED", "95EXPIRED", "95FAILED", "95REJECTED", "95TIMEOUT",
};

constexpr std::string_view kTimeInForce[] = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C",
};

constexpr PrebuiltVocabulary kVocabularies[] = {
    {"ccy", kCcy},   {"country", kCountry}, {"mic", kMic},
    {"exchange", kMic}, {"side", kSide},   {"state", kState},
    {"timeinforce", kTimeInForce},
};

}  // namespace

std::span<const PrebuiltVocabulary> prebuilt_vocabularies() { return kVocabularies; }

std::span<const std::string_view> prebuilt_values(std::string_view loose_key) {
  for (const PrebuiltVocabulary& v : kVocabularies) {
    if (v.name == loose_key) return v.values;
  }
  return {};
}

}  // namespace tessmar::enums
