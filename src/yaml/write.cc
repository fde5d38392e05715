// The YAML writer: the flow and block layouts, the text of every leaf, and
// the rule that keeps a text plain only when the reader reads it back as
// that very text.
#include <cmath>
#include <memory>
#include <string>

#include "codec/text_out.h"
#include "datatype/temporal_text.h"
#include "decimal/decimal.h"
#include "json/encode.h"
#include "scalar/scalar.h"
#include "unicode/unicode.h"
#include "variant/variant.h"
#include "yaml/scalar_resolution.h"
#include "yaml/yaml.h"

namespace tessmar::yaml {
namespace {

// JSON's escapes, and DEL and the C1 controls too: readers refuse them raw
// as non-printable, and U+0085 would fold into a space. The line and
// paragraph separators break a line for YAML 1.1 readers, so a key holding
// one would span two lines. U+FFFE and U+FFFF are no printable characters
// either.
constexpr codec::QuoteRule kQuotes{true, true, false, true, true};

// Readers refuse an implicit key of more than 1024 characters; a longer
// written key goes after "? ".
constexpr std::size_t kImplicitKeyLimit = 1000;

// Matched against the first byte of a text alone. The dash counts whatever follows it, so "-PT5S"
// gets quotes although YAML would allow it plain.
constexpr std::string_view kLeadingIndicators = "\t !\"#%&'*,-:>?[]{|}@`";
// Inside brackets or braces these characters end a plain scalar, while in block context they are
// ordinary text. That is why text_into looks for them only when its `flow` argument is true.
constexpr std::string_view kFlowIndicators = ",[]{}";

// The plain words some resolver reads as something other than text,
// compared after lowering the ASCII letters.
constexpr std::string_view kReservedWords[] = {"~",   "no",  "on",  "<<",  "yes",  "off",  "nan",
                                               "inf", "---", "...", "null", "true", "-inf", "false"};

// The offset is fixed at 0 because a writer has no input position to report, so messages begin
// "invalid yaml data at byte 0".
Error refusal(std::string_view reason) { return Error(err::Codec{"yaml", 0, std::string(reason)}); }

// Wider than YAML's own white space, which is space and tab: line breaks, no-break spaces and
// other Unicode spaces count too. It is applied to the two ends of a text, so a no-break space
// between two words is not refused here.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point that starts at `at`, or none for bytes that are not UTF-8.
std::optional<char32_t> code_point(std::string_view text, std::size_t at) {
  const auto decoded = unicode::decode_utf8(text.substr(at));
  if (!decoded) return std::nullopt;
  return decoded->code_point;
}

// The text must not be empty, or size() - 1 wraps round to a huge index. is_plain_scalar turns
// empty text away before it calls this.
bool starts_or_ends_with_white_space(std::string_view text) {
  // The last code point may take several bytes, so the index walks back over continuation bytes
  // (10xxxxxx) to its lead byte. For "trail\xC2\xA0" it starts at 6, steps to 5 and decodes
  // U+00A0. The test for zero stops the walk in a text made up of continuation bytes.
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  for (const std::size_t at : {std::size_t{0}, last}) {
    // Bytes that do not decode count as no white space, and the text goes on to the later checks.
    if (auto c = code_point(text, at); c && is_white_space(*c)) return true;
  }
  return false;
}

bool is_reserved_word(std::string_view text) {
  // Five is the length of "false", the longest reserved word, and also the size of the buffer
  // below. A longer word in the table needs both numbers raised.
  if (text.size() > 5) return false;
  char lowered[5];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view word(lowered, text.size());
  for (const std::string_view reserved : kReservedWords) {
    if (word == reserved) return true;
  }
  return false;
}

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // UTF-8 writes U+0080 to U+009F as 0xC2 followed by 0x80 to 0x9F. 0xC2 cannot be a
    // continuation byte, so this does not match in the middle of another character, and U+00A0
    // (0xC2 0xA0) passes.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

// Keys of these kinds are written in place as their leaf text; every other
// key goes after "? ".
bool is_simple_key(ScalarKind kind) {
  switch (kind) {
    case ScalarKind::Null: case ScalarKind::Boolean: case ScalarKind::F16: case ScalarKind::F32: case ScalarKind::F64:
    case ScalarKind::Uuid: case ScalarKind::Version: case ScalarKind::Url: case ScalarKind::Urn:
    case ScalarKind::Timezone: case ScalarKind::MimeType: case ScalarKind::MediaType: return true;
    default: return Scalar::is_integer_kind(kind) || Scalar::is_text_kind(kind) || Scalar::is_code_kind(kind);
  }
}

// False for an empty collection as well as for a leaf, so leaf() receives both and writes the
// empty ones as [] or {}. Callers decode a variant before they ask.
bool has_elements(const Scalar& v) {
  if (const ScalarList* items = v.items()) return !items->empty();
  if (const ScalarPairs* pairs = v.entries()) return !pairs->empty();
  if (const ScalarFields* fields = v.fields()) return !fields->empty();
  return false;
}

// A value about to be written: a variant is decoded into `holder` first.
Result<const Scalar*> resolved(const Scalar& v, std::unique_ptr<Scalar>& holder) {
  // Any other kind is returned by address, without a copy. The pointer is therefore good only
  // while both `v` and `holder` live, and callers keep the holder in the scope that uses the
  // result.
  if (v.kind() != ScalarKind::Variant) return &v;
  const auto [metadata, bytes] = *v.as_variant();
  TM_ASSIGN_OR_RETURN(Scalar decoded, Variant::decode_bytes(metadata, bytes));
  holder = std::make_unique<Scalar>(std::move(decoded));
  return holder.get();
}

// A sink failure inside quotes or float digits is reported as the writer's.
Status as_codec(Status status) {
  if (status.ok()) return status;
  // The message is kept but the kind becomes Codec. Pieces put straight into the sink are not
  // wrapped, so their failures keep the sink's own error kind.
  return refusal(status.error().display());
}

template <class Out>
Status quoted_into(Out& out, std::string_view text) {
  return as_codec(codec::put_quoted(out, text, kQuotes));
}

template <class Out>
Status text_into(Out& out, std::string_view text, bool flow) {
  // is_plain_scalar judges the text as a document of its own, where a comma or bracket inside it
  // does no harm. In flow context "a, b" would read as two items, hence the second test.
  if (is_plain_scalar(text) && !(flow && text.find_first_of(kFlowIndicators) != std::string_view::npos)) {
    return out.put(text);
  }
  return quoted_into(out, text);
}

template <class Out>
Status float_into(Out& out, double value) {
  // JSON has no spelling for these values, so they are handled before json::float_text is called.
  // The sign of a NaN is not written.
  if (std::isnan(value)) return out.put(".nan");
  if (std::isinf(value)) return out.put(value < 0 ? "-.inf" : ".inf");
  return as_codec(out.put(json::float_text(value).view()));
}

template <class Out>
Status text_or_count(Out& out, const std::optional<std::string>& text, std::int64_t count, bool flow) {
  // A count with no text form is written as a bare integer instead of being refused. A time of
  // 90000 seconds lies past the 86400 of a day and comes out as 90000.
  if (text) return text_into(out, *text, flow);
  return codec::put_signed(out, count);
}

template <class Out>
Status time_of_day_into(Out& out, std::int64_t count, TimeUnit unit, Timezone zone, bool flow) {
  // A zone is refused rather than dropped, since neither the clock text nor the bare count would
  // show that it had been there.
  if (!zone.is_naive()) return refusal(json::kZonedTimeOfDay);
  return text_or_count(out, temporal::format_time_of_day(count, unit), count, flow);
}

template <class Out>
Status duration_into(Out& out, std::int64_t count, TimeUnit unit, Timezone zone, bool flow) {
  if (!zone.is_naive()) return refusal(json::kZonedDuration);
  return text_or_count(out, temporal::format_duration(count, unit), count, flow);
}

template <class Out>
class Writer {
 public:
  explicit Writer(Out out) : out_(out) {}

  // One leaf, or the empty form of a collection.
  Status leaf(const Scalar& v, bool flow) {
    switch (v.kind()) {
      case ScalarKind::Null: return out_.put("null");
      case ScalarKind::Boolean: return out_.put(*v.as_bool() ? "true" : "false");
      // Narrow floats are widened first, so the digits are those of the double: an f32 of 0.1 is
      // written as 0.10000000149011612.
      case ScalarKind::F16: case ScalarKind::F32: case ScalarKind::F64: return float_into(out_, *v.as_f64());
      // Decimals get quotes without asking is_plain_scalar. A plain 12.50 would read back as a
      // float and lose its trailing zero.
      case ScalarKind::D32: return quoted_into(out_, Decimal::to_text(*v.as_d32()));
      case ScalarKind::D64: return quoted_into(out_, Decimal::to_text(*v.as_d64()));
      case ScalarKind::D128: return quoted_into(out_, Decimal::to_text(*v.as_d128()));
      case ScalarKind::D256: return quoted_into(out_, Decimal::to_text(*v.as_d256()));
      case ScalarKind::Date32: case ScalarKind::Date64:
        return text_or_count(out_, json::date_text(v), v.as_temporal()->first, flow);
      case ScalarKind::Time32: case ScalarKind::Time64: {
        const auto [count, unit] = *v.as_temporal();
        return time_of_day_into(out_, count, unit, *v.as_timezone(), flow);
      }
      case ScalarKind::DateTime64: return text_or_count(out_, json::datetime_text(v), v.as_temporal()->first, flow);
      case ScalarKind::Duration32: case ScalarKind::Duration64: {
        const auto [count, unit] = *v.as_temporal();
        return duration_into(out_, count, unit, *v.as_timezone(), flow);
      }
      case ScalarKind::Interval: return interval(*v.as_interval());
      case ScalarKind::Variant: {
        std::unique_ptr<Scalar> holder;
        TM_ASSIGN_OR_RETURN(const Scalar* inner, resolved(v, holder));
        // The parameter `flow` hides the method, hence `this->`. The flag is turned over because
        // `flow` means inside a flow collection, while the method's `top` means outside one.
        return has_elements(*inner) ? this->flow(*inner, !flow) : leaf(*inner, flow);
      }
      default: break;
    }
    if (auto s = v.as_signed()) return codec::put_signed(out_, *s);
    if (auto u = v.as_unsigned()) return codec::put_decimal(out_, *u, false);
    if (auto b64 = json::base64_text(v)) {
      // Without the tag the quoted base64 would read back as ordinary text. Empty bytes still get
      // both parts: !!binary "".
      TM_TRY(out_.put("!!binary "));
      return quoted_into(out_, *b64);
    }
    std::string scratch;
    if (auto text = json::leaf_text(v, scratch)) return text_into(out_, *text, flow);
    // flow and block send only empty collections here. One with elements arrives when write_value
    // is called on it directly, and it is then written in flow form.
    if (Scalar::is_sequence_kind(v.kind())) return has_elements(v) ? this->flow(v, !flow) : out_.put("[]");
    if (Scalar::is_mapping_kind(v.kind())) return has_elements(v) ? this->flow(v, !flow) : out_.put("{}");
    return refusal("YAML cannot hold a " + std::string(v.type_name()) + " value");
  }

  // `top` matters only for a value without elements: a lone "a, b" is in no collection and may
  // stay plain. The calls for items, keys and values pass false, so the same text inside brackets
  // is quoted.
  Status flow(const Scalar& value, bool top) {
    std::unique_ptr<Scalar> holder;
    TM_ASSIGN_OR_RETURN(const Scalar* v, resolved(value, holder));
    if (!has_elements(*v)) return leaf(*v, !top);
    if (const ScalarList* items = v->items()) {
      TM_TRY(out_.put('['));
      for (std::size_t i = 0; i < items->size(); ++i) {
        if (i > 0) TM_TRY(out_.put(", "));
        TM_TRY(flow((*items)[i], false));
      }
      return out_.put(']');
    }
    TM_TRY(out_.put('{'));
    if (const ScalarPairs* pairs = v->entries()) {
      for (std::size_t i = 0; i < pairs->size(); ++i) {
        if (i > 0) TM_TRY(out_.put(", "));
        // The key needs a holder of its own. The pairs being walked may belong to a variant
        // decoded into `holder`, and reusing that one would free them in mid-loop.
        std::unique_ptr<Scalar> key_holder;
        TM_ASSIGN_OR_RETURN(const Scalar* key, resolved((*pairs)[i].first, key_holder));
        std::string text;
        // The key is written to a buffer first because its written length, with quotes and
        // escapes, decides whether "? " must come before it.
        if (is_simple_key(key->kind())) TM_TRY(Writer<codec::BufferOut>(codec::BufferOut{text}).leaf(*key, true));
        // Even an empty text key is written as two quote characters, so an empty buffer means that
        // the key is not of a simple kind and has to be written by flow. The limit counts bytes,
        // which are never fewer than the characters.
        if (!text.empty() && text.size() <= kImplicitKeyLimit) {
          TM_TRY(out_.put(text));
          TM_TRY(out_.put(": "));
        } else {
          TM_TRY(out_.put("? "));
          TM_TRY(text.empty() ? flow(*key, false) : out_.put(text));
          TM_TRY(out_.put(" : "));
        }
        TM_TRY(flow((*pairs)[i].second, false));
      }
    } else {
      const ScalarFields& fields = *v->fields();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) TM_TRY(out_.put(", "));
        std::string name;
        codec::BufferOut name_out{name};
        TM_TRY(text_into(name_out, fields[i].first.view(), true));
        if (name.size() > kImplicitKeyLimit) TM_TRY(out_.put("? "));
        TM_TRY(out_.put(name));
        // Prefix and separator must follow the same test: a name opened with "? " takes " : ", any
        // other takes ": ".
        TM_TRY(out_.put(name.size() > kImplicitKeyLimit ? " : " : ": "));
        TM_TRY(flow(fields[i].second, false));
      }
    }
    return out_.put('}');
  }

  // `column` is where the entries of this collection line up, and `step` is how much deeper a
  // collection under a mapping key goes. Except for MappingValue, the caller must already stand at
  // `column`, because the first entry carries on the current line.
  Status block(const Scalar& value, std::size_t column, BlockPosition position, std::size_t step) {
    std::unique_ptr<Scalar> holder;
    TM_ASSIGN_OR_RETURN(const Scalar* v, resolved(value, holder));
    if (!has_elements(*v)) return leaf(*v, false);
    // The line after "key:" ends here, not in entry_value, so a value without elements can stay on
    // the key's line.
    if (position == BlockPosition::MappingValue) TM_TRY(out_.put('\n'));
    std::size_t index = 0;
    auto start = [&]() -> Status {
      // The first entry is indented only after the line break above. After "- " or "? " it shares
      // the indicator's line, which gives "- - 3" for a list in a list.
      const bool first = index++ == 0;
      if (!first) TM_TRY(out_.put('\n'));
      if (!first || position == BlockPosition::MappingValue) return spaces(column);
      return ok_status();
    };
    if (const ScalarList* items = v->items()) {
      for (const Scalar& item : *items) {
        TM_TRY(start());
        TM_TRY(out_.put("- "));
        // "- " is two characters wide, so nested entries line up at column + 2 whatever the step:
        // "- a: 1" is followed by "  b: 2".
        TM_TRY(block(item, column + 2, BlockPosition::AfterIndicator, step));
      }
      return ok_status();
    }
    if (const ScalarPairs* pairs = v->entries()) {
      for (const auto& [key_value, item] : *pairs) {
        TM_TRY(start());
        std::unique_ptr<Scalar> key_holder;
        TM_ASSIGN_OR_RETURN(const Scalar* key, resolved(key_value, key_holder));
        std::string text;
        if (is_simple_key(key->kind())) TM_TRY(Writer<codec::BufferOut>(codec::BufferOut{text}).leaf(*key, false));
        if (!text.empty() && text.size() <= kImplicitKeyLimit) {
          TM_TRY(out_.put(text));
        } else {
          TM_TRY(out_.put("? "));
          // A key that is a collection is laid out as a block behind the indicator. The line break
          // and indentation that follow bring the ":" under its "?", as in "? - 1", "  - 2", ":
          // z".
          TM_TRY(text.empty() ? block(*key, column + 2, BlockPosition::AfterIndicator, step) : out_.put(text));
          TM_TRY(out_.put('\n'));
          TM_TRY(spaces(column));
        }
        // No space is put here. entry_value adds either a space or, through block, a line break,
        // so "b:" above a nested list has no trailing space.
        TM_TRY(out_.put(':'));
        TM_TRY(entry_value(item, column, step));
      }
      return ok_status();
    }
    for (const auto& [name, item] : *v->fields()) {
      TM_TRY(start());
      std::string text;
      codec::BufferOut name_out{text};
      TM_TRY(text_into(name_out, name.view(), false));
      if (text.size() > kImplicitKeyLimit) {
        TM_TRY(out_.put("? "));
        TM_TRY(out_.put(text));
        TM_TRY(out_.put('\n'));
        TM_TRY(spaces(column));
      } else {
        TM_TRY(out_.put(text));
      }
      TM_TRY(out_.put(':'));
      TM_TRY(entry_value(item, column, step));
    }
    return ok_status();
  }

 private:
  Status entry_value(const Scalar& value, std::size_t column, std::size_t step) {
    std::unique_ptr<Scalar> holder;
    TM_ASSIGN_OR_RETURN(const Scalar* v, resolved(value, holder));
    // The decoded value is passed on, so a variant holding a list gets the block layout like any
    // other list. With column 0 and step 4 its items start at column 4.
    if (has_elements(*v)) return block(*v, column + step, BlockPosition::MappingValue, step);
    TM_TRY(out_.put(' '));
    return leaf(*v, false);
  }

  Status interval(const Scalar::IntervalParts& p) {
    switch (p.layout) {
      case TimeUnit::YearMonth: return codec::put_signed(out_, p.months);
      // Nanoseconds become whole milliseconds, so 1500000000 is written as 1500 and any remainder
      // below a millisecond is dropped. The bracketed list is valid in both layouts.
      case TimeUnit::DayTime: return codec::put_integer_list(out_, {p.days, p.nanoseconds / 1'000'000});
      case TimeUnit::MonthDayNano: return codec::put_integer_list(out_, {p.months, p.days, p.nanoseconds});
      default: return refusal(json::kBadIntervalLayout);
    }
  }

  Status spaces(std::size_t count) {
    static constexpr std::string_view kRun = "                                ";  // 32
    while (count > 0) {
      // Long indents go out in pieces of at most 32, so a count of 70 is put as 32, 32 and 6.
      const std::size_t n = std::min(count, kRun.size());
      TM_TRY(out_.put(kRun.substr(0, n)));
      count -= n;
    }
    return ok_status();
  }

  Out out_;
};

std::size_t block_step(const codec::Indent& indent) {
  // YAML does not allow tabs as indentation, so a tab setting falls back to two spaces, as does a
  // width of zero. Widths above 16 are cut to 16.
  if (indent.kind != codec::Indent::Kind::Spaces || indent.spaces == 0) return 2;
  return std::min<std::size_t>(indent.spaces, 16);
}

}  // namespace

// The cheap tests run first, and the last one parses the text. Each may refuse a text that some
// reader would take plain, which costs two quote characters; accepting a wrong one would change
// the value. The answer holds for block context, and text_into adds the flow rule.
bool is_plain_scalar(std::string_view text) {
  if (text.empty()) return false;
  if (starts_or_ends_with_white_space(text)) return false;
  if (kLeadingIndicators.find(text.front()) != std::string_view::npos) return false;
  // Refused at any place in the text, even where YAML would allow them: "a:b" and "a#b" are both
  // quoted.
  if (text.find_first_of("\t\r\n#:") != std::string_view::npos) return false;
  // The line and paragraph separators break a plain scalar's line for the
  // reader: the rest would need the indentation of a continuation line,
  // which a block item's scalar does not have.
  if (text.find("\xE2\x80\xA8") != std::string_view::npos || text.find("\xE2\x80\xA9") != std::string_view::npos) {
    return false;
  }
  if (is_reserved_word(text)) return false;
  if (has_control(text)) return false;
  return reads_back_as_text(text);
}

// This is the costly part of writing a text, since each candidate is decoded as a whole document.
// Numbers such as "5" or "1e3" are refused because they do not come back as text.
bool reads_back_as_text(std::string_view text) {
  // The resolution of a plain scalar first (cheap), then the whole reader:
  // its scanner decides where a plain scalar ends.
  if (!plain_resolves_to_same_text(text)) return false;
  static const codec::DecodeLimits kLimits{128, 67'108'864, 1'000'000, 1'024};
  const Result<Scalar> back = decode_with_limits(text, kLimits);
  if (!back.ok() || !Scalar::is_text_kind(back->kind())) return false;
  // A text kind is not enough: the reader may stop early or fold white space, so the content is
  // compared as well.
  return back->as_text() == text;
}

// Every writer, once for each sink.
#define TM_YAML_SINK(Sink)                                                                                      \
  Status write_flow(const Scalar& value, Sink& out) { return Writer(codec::out_of(out)).flow(value, true); }    \
  Status write_block(const Scalar& value, Sink& out, std::size_t column, BlockPosition position,                \
                     std::size_t step) {                                                                        \
    return Writer(codec::out_of(out)).block(value, column, position, step);                                     \
  }                                                                                                             \
  Status write_value(const Scalar& value, Sink& out, bool flow) { return Writer(codec::out_of(out)).leaf(value, flow); } \
  Status write_text(std::string_view text, Sink& out, bool flow) {                                              \
    auto sink = codec::out_of(out);                                                                             \
    return text_into(sink, text, flow);                                                                         \
  }                                                                                                             \
  Status write_quoted(std::string_view text, Sink& out) {                                                       \
    auto sink = codec::out_of(out);                                                                             \
    return quoted_into(sink, text);                                                                             \
  }                                                                                                             \
  Status write_float(double value, Sink& out) {                                                                 \
    auto sink = codec::out_of(out);                                                                             \
    return float_into(sink, value);                                                                             \
  }                                                                                                             \
  Status write_time_of_day(std::int64_t count, TimeUnit unit, Timezone zone, Sink& out) {                       \
    auto sink = codec::out_of(out);                                                                             \
    return time_of_day_into(sink, count, unit, zone, false);                                                    \
  }                                                                                                             \
  Status write_duration(std::int64_t count, TimeUnit unit, Timezone zone, Sink& out) {                          \
    auto sink = codec::out_of(out);                                                                             \
    return duration_into(sink, count, unit, zone, false);                                                       \
  }
// Each use defines the full set of functions for one sink type. codec::out_of wraps the sink, and
// the template argument of Writer is deduced from what it returns. The time and duration functions
// pass false for `flow`, so their text is chosen for block context.
TM_YAML_SINK(std::string)
TM_YAML_SINK(iobase::ByteWriter)
#undef TM_YAML_SINK

Status encode_to_vec(const Scalar& value, std::string& out, const codec::Indent& indent) {
  // flow and block recurse without counting levels, so the depth is checked before the first byte
  // is written. A value nested too deeply leaves `out` as it was.
  TM_TRY(json::check_encoding_depth(value, 0, json::kEncodeDepthLimit, "yaml"));
  Writer<codec::BufferOut> writer(codec::BufferOut{out});
  if (indent.kind == codec::Indent::Kind::Compact) {
    // `out` is appended to, not cleared. If a value is refused half-way, the part already written
    // stays and the closing line break is not added.
    TM_TRY(writer.flow(value, true));
  } else {
    TM_TRY(writer.block(value, 0, BlockPosition::Root, block_step(indent)));
  }
  out.push_back('\n');
  return ok_status();
}

}  // namespace tessmar::yaml
