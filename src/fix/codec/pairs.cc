/*
 * Turns the tokens of one frame into key and value pairs and hands them to the message builder.
 * `decode_pairs` runs the whole path: `data_field_pairs` restores data values that the cutting
 * split and stops at the CheckSum, `resolve_marked_keys` settles '#'-marked keys against their
 * bare twins, and `build_path_pairs` sniffs the type and builds. `apply_path_pairs` and
 * `apply_embedded_pairs` instead add pairs to a builder already at work. Keys and values are
 * mostly views into the line's page, which `PathPairs` keeps a reference to.
 */
#include "fix/codec/pairs.h"

#include <algorithm>
#include <limits>

#include "fix/build/frame_builder.h"
#include "fix/catalog.h"
#include "fix/codec/tokens.h"
#include "fix/ulbridge/expand.h"
#include "string/loose.h"
#include "unicode/unicode.h"

namespace tessmar::fix::codec {

namespace {

// These tests look at ASCII bytes only and ignore the locale, so bytes of multi-byte characters
// never match. The vertical tab is not counted as space.
bool ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char fold_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool folded_out(char c) { return c == ' ' || c == '-' || c == '_'; }

std::string_view trim(std::string_view text) { return mime_type::line::trim_ascii_whitespace(text); }

// Whether two names are equal once spaces, '-' and '_' are dropped and ASCII
// letters lower-cased.
bool folded_equal(std::string_view a, std::string_view b) {
  // Walks both names at once without building folded copies: "Cl_Ord-ID" and "clordid" meet letter
  // by letter. Dropped characters are skipped before the end test, so trailing ones do not make a
  // difference.
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    while (i < a.size() && folded_out(a[i])) ++i;
    while (j < b.size() && folded_out(b[j])) ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (fold_byte(a[i]) != fold_byte(b[j])) return false;
    ++i;
    ++j;
  }
}

// Cuts a trailing index off a key, "Party[2]" giving "Party"; a key without one is its own base.
std::string_view base_of(std::string_view key) {
  if (const auto span = bracketed_span(key)) return key.substr(0, span->first);
  return key;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), ascii_digit);
}

// The length of the separator rendering that begins at `at`, 0 when none.
std::size_t rendering_at(std::string_view page, std::size_t at) {
  // `at` must not lie past the end of the page, since `substr` throws there. The four-byte form is
  // the written-out text of a backslash and "x01", not the control byte.
  const std::string_view rest = page.substr(at);
  if (rest.starts_with('\x01') || rest.starts_with('|')) return 1;
  if (rest.starts_with("^A")) return 2;
  if (rest.starts_with("\\x01")) return 4;
  if (rest.starts_with("<SOH>") || rest.starts_with("{SOH}")) return 5;
  return 0;
}

// The length of the separator that ends just before `at`.
std::size_t separator_before(std::string_view page, std::size_t at) {
  // Anything that is not a known longer rendering counts as one byte, which covers \x01, '|' and a
  // blank alike.
  const std::string_view head = page.substr(0, at);
  if (head.ends_with("^A")) return 2;
  if (head.ends_with("\\x01")) return 4;
  if (head.ends_with("<SOH>") || head.ends_with("{SOH}")) return 5;
  return 1;
}

// Whether an XmlData value holds an embedded document: name=value text or markup.
bool embedded_document(std::string_view value) {
  std::string_view probe = value;
  if (probe.starts_with('#')) probe.remove_prefix(1);
  const std::size_t equals = probe.find('=');
  // The name must start with a letter, so "ClOrdID=1" counts as a document while "35=D" does not.
  // A match position above 0 also guarantees that `front` has a character to read.
  if (equals != std::string_view::npos && equals > 0 && ascii_letter(probe.front())) {
    const std::string_view name = probe.substr(0, equals);
    if (std::all_of(name.begin(), name.end(), [](char c) {
          return ascii_letter(c) || ascii_digit(c) || c == '.' || c == '[' || c == ']' || c == '_';
        })) {
      return true;
    }
  }
  std::size_t at = 0;
  while (at < probe.size() && ascii_space(probe[at])) ++at;
  return at < probe.size() && probe[at] == '<';
}

// The declared end of a data value, when its length is usable.
std::optional<std::uint64_t> declared_end(std::span<const CapturedEntry> tokens, std::size_t current,
                                          std::uint64_t value_start, std::uint64_t length, std::string_view page) {
  // A length that overflows or ends past the page selects nothing.
  if (value_start > page.size() || length > page.size() - value_start) return std::nullopt;
  // A length is believed only if its end falls where a field could end. In "95=5|96=ab|cd|10=000|"
  // the value of 96 starts at byte 8, so length 5 gives end 13, where a '|' stands, and the value
  // becomes "ab|cd".
  const std::uint64_t end = value_start + length;
  if (end <= tokens[current].key.end()) return std::nullopt;
  // Ending exactly where this or a later token's value ends is enough. Otherwise a separator has
  // to begin at that byte, or the length is taken as wrong.
  bool lands = tokens[current].value.end() == end;
  for (std::size_t at = current + 1; at < tokens.size() && !lands; ++at) lands = tokens[at].value.end() == end;
  if (!lands && !(end < page.size() && rendering_at(page, static_cast<std::size_t>(end)) > 0)) return std::nullopt;
  // The first token at or after the end must be an unmarked numeric key. Anything else suggests
  // that the length stopped in the middle of the data. Having no such token is fine.
  for (std::size_t at = current + 1; at < tokens.size(); ++at) {
    if (tokens[at].key.start() < end) continue;
    if (tokens[at].hash_mark || !all_digits(tokens[at].key.bytes())) return std::nullopt;
    break;
  }
  return end;
}

// XmlData's end without a usable length: just before the separator ahead of
// the frame's last key "10".
std::optional<std::uint64_t> xmldata_end(std::span<const CapturedEntry> tokens, std::size_t current,
                                         std::string_view page) {
  // Searches from the back, because the data may itself contain a key "10" and the last one is the
  // frame's own. The current token is never considered.
  for (std::size_t at = tokens.size(); at > current + 1; --at) {
    const CapturedEntry& token = tokens[at - 1];
    if (token.key.bytes() != "10") continue;
    const std::size_t start = token.key.start();
    const std::size_t separator = separator_before(page, start);
    // Without this test the unsigned subtraction below would wrap around for a key near the start
    // of the page.
    if (start < separator) return std::nullopt;
    const std::uint64_t end = start - separator;
    if (end <= tokens[current].key.end()) return std::nullopt;
    return end;
  }
  return std::nullopt;
}

}  // namespace

// Binary search needs `kDataFieldTags` sorted in ascending order; a tag added out of order could
// be missed.
bool is_data_field_tag(std::uint32_t tag) {
  return std::binary_search(std::begin(kDataFieldTags), std::end(kDataFieldTags), tag);
}

// Takes decimal digits with at most one leading '+'; an empty text, a lone '+' or any other
// character gives none.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (!ascii_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the number never wraps: 18446744073709551615 is accepted, and
    // with a last digit of 6 the limit drops by one and the text is refused.
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

// Rebuilds the pair list token by token, giving a data field its full value even where that value
// contains separators or '=' signs. Tokens that turn out to lie inside such a value are dropped as
// keys of their own.
DataFieldPairs data_field_pairs(std::span<const CapturedEntry> tokens) {
  DataFieldPairs out;
  out.pairs.reserve(tokens.size());
  for (std::size_t current = 0; current < tokens.size();) {
    const CapturedEntry& token = tokens[current];
    const std::string_view key = token.key.bytes();
    RawPair raw{token.key, token.value, token.hash_mark};
    std::size_t next = current + 1;
    std::optional<std::uint32_t> tag;
    // A cheap gate before the parse: keys longer than four bytes or not starting with a digit are
    // never treated as data fields.
    if (!key.empty() && key.size() <= 4 && ascii_digit(key.front())) {
      if (const auto parsed = catalog::parse_tag(key); parsed && is_data_field_tag(static_cast<std::uint32_t>(*parsed))) {
        tag = static_cast<std::uint32_t>(*parsed);
      }
    }
    if (tag && token.key.page()) {
      const text::TextPageRef& page_ref = token.key.page();
      const std::string_view page =
          page_ref->bytes(0, static_cast<std::uint32_t>(std::min<std::uint64_t>(page_ref->length(), UINT32_MAX)));
      // Steps over the one '=' after the key, in 64 bits so that the addition cannot wrap a 32-bit
      // offset.
      const std::uint64_t value_start = std::uint64_t{token.key.end()} + 1;
      std::optional<std::uint64_t> end;
      // The length is whatever number the pair just before holds; its key is not checked, so the
      // tests in `declared_end` decide whether it is believed. The first pair of a frame has no
      // predecessor and no length.
      if (!out.pairs.empty()) {
        if (const auto length = parse_u64_decimal(out.pairs.back().value.bytes())) {
          end = declared_end(tokens, current, value_start, *length, page);
        }
      }
      // Only XmlData has this fallback; other data fields without a usable length keep the value
      // the cutting gave them.
      if (!end && *tag == 213) end = xmldata_end(tokens, current, page);
      if (end) {
        // The skip ahead is tied to the widening: if the range cannot be made, the value stays
        // short and the following tokens are still read as pairs.
        if (auto widened = text::TextRange::in_page(page_ref, value_start, *end); widened.ok()) {
          raw.value = std::move(widened).value();
          while (next < tokens.size() && tokens[next].key.start() < *end) ++next;
        }
      }
    }
    // Tested after the widening, so the whole document is seen and recorded rather than its first
    // piece.
    if (tag == 213u && embedded_document(raw.value.bytes())) out.embedded.push_back(raw.value);
    // The CheckSum pair itself is kept, hence the push before the break; tokens after it are
    // ignored. A marked "10" does not end the frame.
    const bool ends = !token.hash_mark && key == "10";
    out.pairs.push_back(std::move(raw));
    if (ends) break;
    current = next;
  }
  return out;
}

// Looks a key up by its base name and also answers the first free index after the listed ones:
// with "Party[0]" and "Party[2]" listed it is 3, and with only unindexed names it is 0.
std::pair<NameMatch, std::uint64_t> match_bare_names(std::string_view key, std::span<const ListedName> names) {
  const std::string_view base = base_of(key);
  const std::uint64_t hash = text::loose_name_hash(base);
  bool found = false;
  std::uint64_t next = 0;
  for (const ListedName& name : names) {
    // The hash rules out most names cheaply; the folded comparison then settles equal hashes that
    // belong to different names.
    if (name.base_hash != hash || !folded_equal(base_of(name.key), base)) continue;
    found = true;
    if (const auto span = bracketed_span(name.key)) {
      next = std::max(next, span->second == std::numeric_limits<std::uint64_t>::max() ? span->second : span->second + 1);
    }
  }
  if (!found) return {NameMatch::NotFound, 0};
  // The kind describes the key asked about, not the names it matched.
  return {bracketed_span(key) ? NameMatch::Bracketed : NameMatch::Unbracketed, next};
}

// The answer runs parallel to `pairs`, and an entry left untouched keeps its default kind. Bare
// keys with a null value are not listed, so they cannot displace a marked twin that does state
// something.
std::vector<ResolvedKey> resolve_marked_keys(const FixCodec& codec, std::span<const RawPair> pairs,
                                             std::vector<msg::Anomaly>& anomalies) {
  std::vector<ListedName> bare;
  for (const RawPair& pair : pairs) {
    if (pair.marked || is_codec_null(codec, pair.value.bytes())) continue;
    const std::string_view key = pair.key.bytes();
    bare.push_back({key, text::loose_name_hash(base_of(key)), pair.value.bytes()});
  }
  // Keys written with two or more '#' are twins of the key with one fewer.
  std::vector<ListedName> marked_list;
  bool marked_listed = false;
  // Built at most once, and only when a key with a further '#' turns up. The mark is not part of a
  // token's key, so the range is moved back one byte to show it: the page's "##X" is listed as
  // "##X" and can be told from "#X".
  const auto all_names = [&]() -> std::span<const ListedName> {
    if (!marked_listed) {
      marked_listed = true;
      for (const RawPair& pair : pairs) {
        if (is_codec_null(codec, pair.value.bytes())) continue;
        std::string_view key = pair.key.bytes();
        if (pair.marked && pair.key.page() && pair.key.start() > 0) {
          key = pair.key.page()->bytes(pair.key.start() - 1, pair.key.end());
        }
        marked_list.push_back({key, text::loose_name_hash(base_of(key)), pair.value.bytes()});
      }
    }
    return marked_list;
  };

  std::vector<ResolvedKey> resolved(pairs.size());
  for (std::size_t at = 0; at < pairs.size(); ++at) {
    const RawPair& pair = pairs[at];
    if (!pair.marked) continue;
    const std::string_view key = trim(pair.key.bytes());
    const std::span<const ListedName> names = (key.empty() || key.front() != '#') ? std::span<const ListedName>(bare)
                                                                                  : all_names();
    const auto [match, next] = match_bare_names(key, names);
    if (match == NameMatch::NotFound) continue;
    // A marked group entry is moved behind the bare ones instead of competing with them: with bare
    // "Party[0]" and "Party[1]", a marked "Party[0]" becomes "Party[2]". An index that would
    // overflow leaves the pair as it was.
    if (match == NameMatch::Bracketed) {
      const auto span = bracketed_span(key);
      if (span->second > std::numeric_limits<std::uint64_t>::max() - next) continue;
      resolved[at].kind = ResolvedKey::Kind::Renumber;
      resolved[at].key = std::string(key.substr(0, span->first)) + "[" + std::to_string(span->second + next) + "]";
      continue;
    }
    // A plain marked key whose name is already stated bare is dropped in any case; what follows
    // only decides whether a disagreement is reported.
    resolved[at].kind = ResolvedKey::Kind::Drop;
    // A bracketed marked occurrence of the same name speaks for the group.
    const bool bracketed_twin = std::any_of(pairs.begin(), pairs.end(), [&](const RawPair& other) {
      if (!other.marked) return false;
      const std::string_view other_key = trim(other.key.bytes());
      const auto span = bracketed_span(other_key);
      return span && folded_equal(other_key.substr(0, span->first), key);
    });
    if (bracketed_twin) continue;
    for (const ListedName& name : names) {
      // Compares whole names this time, not bases, so a bare "Party[0]" is no counterpart for
      // "Party". Only the first equal name is compared, with surrounding blanks ignored.
      if (!folded_equal(name.key, key)) continue;
      const std::string_view marked_value = trim(pair.value.bytes());
      const std::string_view bare_value = trim(name.value);
      if (marked_value != bare_value) {
        std::string field = string::loose_name_key(name.key);
        // A key made up entirely of characters the loose form drops would leave the anomaly
        // without a field, so the raw key stands in.
        if (field.empty()) field = std::string(name.key);
        anomalies.push_back({SmallString(field), SmallString("a #-marked twin states " + std::string(marked_value) +
                                                             " where the bare key states " + std::string(bare_value))});
      }
      break;
    }
  }
  return resolved;
}

// The first pair that names the type decides, even if a later one disagrees. Validity is checked
// before the loose match because keys come straight from captured bytes. Without a registry the
// code is still answered, with no definition.
SniffedType sniff_msgtype(const FixCodec& codec, std::span<const FramePair> pairs) {
  SniffedType sniffed;
  for (const FramePair& pair : pairs) {
    const bool named = pair.key == "35" ||
                       (unicode::is_valid_utf8(pair.key) && string::names_match_loosely(pair.key, "MsgType"));
    if (!named) continue;
    sniffed.code = build::lossy_utf8(pair.value);
    if (codec.registry) sniffed.definition = message_definition(*codec.registry, *sniffed.code);
    break;
  }
  return sniffed;
}

// Exact match on the written key, first occurrence; "MsgType" is not found by asking for "35".
std::optional<std::string_view> value_by_key(std::span<const FramePair> pairs, std::string_view key) {
  for (const FramePair& pair : pairs) {
    if (pair.key == key) return pair.value;
  }
  return std::nullopt;
}

void PathPairs::push_owned(std::string key, std::string_view value, std::uint8_t mark) {
  // The new pair views the string just stored, so `owned` must keep its elements in place as it
  // grows; moving a short string would move the bytes the view points at.
  const std::string& held = owned.emplace_back(std::move(key));
  pairs.push_back({held, value, mark, false});
}

PathPairs frame_path_pairs(const FixCodec& codec, std::span<const CapturedEntry> tokens) {
  PathPairs out;
  if (!tokens.empty()) out.page = tokens.front().key.page();
  DataFieldPairs raw = data_field_pairs(tokens);
  for (const text::TextRange& value : raw.embedded) out.embedded.push_back(value.bytes());
  const bool any_marked = std::any_of(raw.pairs.begin(), raw.pairs.end(), [](const RawPair& p) { return p.marked; });
  out.pairs.reserve(raw.pairs.size());
  // Without marked keys there is nothing to resolve, so the pairs pass through in order and no
  // lists or hashes are built.
  if (!any_marked) {
    for (const RawPair& pair : raw.pairs) out.pairs.push_back({pair.key.bytes(), pair.value.bytes(), kMarkAsWritten, true});
    return out;
  }
  std::vector<ResolvedKey> resolved = resolve_marked_keys(codec, raw.pairs, out.anomalies);
  for (std::size_t at = 0; at < raw.pairs.size(); ++at) {
    const RawPair& pair = raw.pairs[at];
    switch (resolved[at].kind) {
      case ResolvedKey::Kind::Drop:
        break;
      case ResolvedKey::Kind::Keep:
        out.pairs.push_back({pair.key.bytes(), pair.value.bytes(), kMarkAsWritten, true});
        break;
      // The rewritten key exists nowhere in the page, so it goes into owned storage, while the
      // value still views the page.
      case ResolvedKey::Kind::Renumber:
        out.push_owned(std::move(resolved[at].key), pair.value.bytes(), kMarkComposed);
        break;
    }
  }
  return out;
}

// Lends the builder this codec, and a definition and version where they are known, for one batch
// of pairs. A null definition or a version that neither the caller nor the pairs state leaves the
// builder's own in force.
void apply_path_pairs(const FixCodec& codec, build::FrameBuilder& builder, const MsgType* definition,
                      std::span<const FramePair> pairs, std::optional<Version> version) {
  if (!version) version = build::frame_version(pairs);
  const MsgType* saved_definition = builder.definition;
  const std::optional<Version> saved_version = builder.version;
  const codec::CodecSettings* saved_codec = builder.codec;
  if (definition != nullptr) builder.definition = definition;
  if (version) builder.version = version;
  builder.codec = &codec;
  // Groups the earlier pairs left open take none of these.
  builder.groups.clear();
  build::place_pairs(builder, pairs);
  // Cleared a second time so that pairs placed later cannot fall into groups this batch left open.
  builder.groups.clear();
  builder.definition = saved_definition;
  builder.version = saved_version;
  builder.codec = saved_codec;
}

void apply_embedded_pairs(const FixCodec& codec, build::FrameBuilder& builder, std::string_view embedded) {
  const auto trim_front = [](std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\f' || text.front() == '\r')) {
      text.remove_prefix(1);
    }
    return text;
  };
  // `lead` only serves to judge the text: after blanks and one optional '#', nothing left or a '<'
  // means there are no pairs to cut. The cutting itself works on the untouched text.
  std::string_view lead = trim_front(embedded);
  if (!lead.empty() && lead.front() == '#') lead = trim_front(lead.substr(1));
  if (lead.empty() || lead.front() == '<') return;
  Result<text::TextRange> page = text::bytes::shared_line(embedded);
  if (!page.ok()) return;
  const LineCut cut = split_pairs(*page);
  if (cut.tokens.empty()) return;
  std::vector<RawPair> raw;
  raw.reserve(cut.tokens.size());
  // The tokens are taken over as they were cut, without `data_field_pairs`, so a key "10" does not
  // end the list here and no data value is widened.
  for (const CapturedEntry& token : cut.tokens) raw.push_back({token.key, token.value, token.hash_mark});
  ExpandedPairs expanded = expand_pairs(codec, raw);
  for (msg::Anomaly& anomaly : expanded.pairs.anomalies) builder.anomalies.push_back(std::move(anomaly));
  // No version is passed, so the embedded pairs' own version applies if they state one, and the
  // builder's otherwise.
  apply_path_pairs(codec, builder, expanded.sniffed.definition, expanded.pairs.pairs);
}

// The anomalies are moved out of `pairs`, so a second build from the same object would report
// none.
Result<FixMsg> build_path_pairs(const FixCodec& codec, PathPairs& pairs, build::LineContext context) {
  const SniffedType sniffed = sniff_msgtype(codec, pairs.pairs);
  build::DecodedFrame frame;
  frame.pairs = pairs.pairs;
  frame.sniffed_type = sniffed.code;
  frame.definition = sniffed.definition;
  frame.line = std::move(context);
  frame.anomalies = std::move(pairs.anomalies);
  frame.embedded = pairs.embedded;
  return build::build_message(codec, frame);
}

Result<FixMsg> decode_pairs(const FixCodec& codec, std::span<const CapturedEntry> tokens,
                            build::LineContext context) {
  PathPairs pairs = frame_path_pairs(codec, tokens);
  return build_path_pairs(codec, pairs, std::move(context));
}

}  // namespace tessmar::fix::codec
