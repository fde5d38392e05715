#include "text/line/line.h"

#include <limits>

#include <array>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "regex/matcher.h"
#include "state/state.h"
#include "text/arrow/typed.h"
#include "text/display.h"
#include "regex/regex.h"
#include "text/arrow/framing.h"
#include "unicode/unicode.h"

namespace tessmar::text {

struct TextLine::Cells {
  mutable std::once_flag captures_once;
  mutable Captures captures;
  mutable std::once_flag seqnum_once;
  mutable std::uint64_t seqnum = 0;
  mutable std::optional<std::pair<std::string, std::string>> seqnum_failure;
  mutable std::array<std::once_flag, kClocks> clock_once;
  mutable std::array<std::optional<std::int64_t>, kClocks> clocks;
  mutable std::array<std::optional<std::string>, kClocks> clock_failures;
  mutable std::once_flag state_once;
  mutable std::string state;
  mutable std::optional<std::string> state_failure;
};

namespace {

constexpr std::array<std::string_view, TextLine::kClocks> kClockNames = {
    "mtime", "creaunix", "execunix", "recdunix", "exprtime", "prevunix", "snapunix"};

}  // namespace

TextLine::TextLine(std::uint64_t index, TextRange body, std::uint64_t decoded,
                   std::shared_ptr<const TextOptions> options)
    : index_(index),
      body_(std::move(body)),
      decoded_byte_size_(decoded),
      options_(std::move(options)),
      cells_(std::make_unique<Cells>()) {}

TextLine::TextLine(TextLine&&) noexcept = default;
TextLine& TextLine::operator=(TextLine&&) noexcept = default;
TextLine::~TextLine() = default;

Result<TextLine> TextLine::from_body(std::uint64_t index, TextRange body, std::shared_ptr<const TextOptions> options) {
  if (body.empty()) {
    return Error(err::InvalidRecord{"$[" + std::to_string(index) + "].body", "expected a line body, got an empty one"});
  }
  Result<std::pair<TextRange, std::uint64_t>> text = std::move(body).into_text();
  if (!text.ok()) return text.error();
  return TextLine(index, std::move(text->first), text->second, std::move(options));
}

Result<std::vector<std::optional<TextRange>>> captures_into_text(std::vector<std::optional<TextRange>> captures) {
  for (std::optional<TextRange>& capture : captures) {
    if (!capture) continue;
    Result<std::pair<TextRange, std::uint64_t>> text = std::move(*capture).into_text();
    if (!text.ok()) return text.error();
    capture = std::move(text->first);
  }
  return captures;
}

Status TextLine::set_captures(std::vector<std::optional<TextRange>> captures) {
  Result<std::vector<std::optional<TextRange>>> text = captures_into_text(std::move(captures));
  if (!text.ok()) return text.error();
  stated_captures_ = Captures{std::move(*text), 0};
  cells_ = std::make_unique<Cells>();
  return ok_status();
}

Status TextLine::apply_captures(std::vector<std::optional<TextRange>> captures, std::uint64_t header_end) {
  if (header_end != 0) {
    Result<TextRange> rest = body_.subrange(header_end, body_.size());
    if (!rest.ok()) return rest.error();
    body_ = std::move(*rest);
  }
  return set_captures(std::move(captures));
}

const TextLine::Captures& TextLine::resolved_captures() const {
  if (stated_captures_) return *stated_captures_;
  std::call_once(cells_->captures_once, [this] {
    Captures& out = cells_->captures;
    if (!options_->rowheader || !options_->rowheader->compiled) return;
    const regex::ByteRegex& expression = options_->rowheader->compiled->regex;
    const std::size_t names = options_->capture_names().size();
    out.list.assign(names, std::nullopt);
    regex::CaptureSpans spans;
    if (!expression.captures_at(body_.bytes(), 0, spans) || spans.empty() || !spans[0]) return;
    out.header_end = spans[0]->end;
    std::size_t entry = 0;
    for (std::size_t group = 1; group < expression.group_count() && entry < names; ++group) {
      if (!expression.group_name(group)) continue;
      const std::size_t slot = entry++;
      if (group >= spans.size() || !spans[group]) continue;
      // The body is valid UTF-8 and a capture of a UTF-8 expression stays so.
      Result<TextRange> range = body_.subrange(spans[group]->start, spans[group]->end);
      if (range.ok()) out.list[slot] = std::move(*range);
    }
  });
  return cells_->captures;
}

const std::vector<std::optional<TextRange>>& TextLine::captures() const { return resolved_captures().list; }

std::uint64_t TextLine::header_end() const { return resolved_captures().header_end; }

std::optional<std::string_view> TextLine::capture_text(std::uint64_t position) const {
  const std::vector<std::optional<TextRange>>& list = captures();
  if (position >= list.size() || !list[position]) return std::nullopt;
  const std::string_view bytes = list[position]->bytes();
  if (!unicode::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

Error TextLine::line_error(std::string_view column, std::string message) const {
  const Uri* source = source_ ? source_->identifier.get() : nullptr;
  return records::line_context(index_, source, column, std::move(message));
}

Result<std::uint64_t> TextLine::seqnum() const {
  std::call_once(cells_->seqnum_once, [this] {
    cells_->seqnum = index_;
    if (!options_->start_rownum) return;
    const std::int64_t start = *options_->start_rownum;
    constexpr std::uint64_t kSigned = std::uint64_t{1} << 63;
    const std::int64_t index = static_cast<std::int64_t>(index_);
    if (index_ >= kSigned || (start > 0 && index > std::numeric_limits<std::int64_t>::max() - start)) {
      cells_->seqnum_failure = std::pair{std::string("seqnum"), std::string("text row number exceeds i64::MAX")};
      return;
    }
    const std::int64_t sum = start + index;
    if (sum < 0) {
      cells_->seqnum_failure = std::pair{std::string("seqnum"),
                                         "expected a row number a count can hold, got " + std::to_string(sum)};
      return;
    }
    cells_->seqnum = static_cast<std::uint64_t>(sum);
  });
  if (cells_->seqnum_failure) return line_error(cells_->seqnum_failure->first, cells_->seqnum_failure->second);
  return cells_->seqnum;
}

std::optional<std::string_view> TextLine::capture_named(std::string_view name) const {
  const std::span<const Field> fields = options_->captures();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name() == name) return capture_text(i);
  }
  return std::nullopt;
}

std::pair<std::optional<std::int64_t>, const std::optional<std::string>*> TextLine::clock_cell(Clock which) const {
  const std::size_t at = static_cast<std::size_t>(which);
  std::call_once(cells_->clock_once[at], [this, at, which] {
    const std::optional<std::string_view> text = capture_named(kClockNames[at]);
    if (text) {
      const DataType type = DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc());
      std::variant<Scalar, std::string> typed = records::typed_capture_value(*text, type, options_->timezone);
      if (auto* message = std::get_if<std::string>(&typed)) {
        cells_->clock_failures[at] = std::move(*message);
      } else if (const auto temporal = std::get<Scalar>(typed).as_temporal()) {
        cells_->clocks[at] = temporal->first;
      }
    }
    if (which == Clock::Mtime && !cells_->clocks[at]) cells_->clocks[at] = source_mtime_;
  });
  return {cells_->clocks[at], &cells_->clock_failures[at]};
}

Result<std::optional<std::int64_t>> TextLine::clock(Clock which) const {
  const auto [value, failure] = clock_cell(which);
  if (*failure) return line_error(kClockNames[static_cast<std::size_t>(which)], **failure);
  return value;
}

Result<std::string> TextLine::state() const {
  std::call_once(cells_->state_once, [this] {
    cells_->state = "00UNKNOWN";
    const std::optional<std::string_view> text = capture_named("state");
    if (!text) return;
    Result<SmallString> parsed = state::parse_state(*text);
    if (parsed.ok()) {
      cells_->state = std::string(parsed->view());
    } else {
      cells_->state_failure = display::bounded(parsed.error().display());
    }
  });
  if (cells_->state_failure) return line_error("state", *cells_->state_failure);
  return cells_->state;
}

Result<Scalar> TextLine::event_value(std::uint8_t code) const {
  const auto instant = [](std::int64_t count) {
    return Scalar::temporal(ScalarKind::DateTime64, count, TimeUnit::Nanosecond, Timezone::utc());
  };
  if (code == 0) {
    const auto [value, failure] = clock_cell(Clock::Mtime);
    if (*failure && options_->parse_mtime) return line_error("mtime", **failure);
    return instant(value.value_or(0));
  }
  if (code <= 6) {
    Result<std::optional<std::int64_t>> value = clock(static_cast<Clock>(code));
    if (!value.ok()) return value.error();
    return *value ? instant(**value) : Scalar();
  }
  if (code == 13) {
    Result<std::uint64_t> value = seqnum();
    const std::uint64_t number = value.ok() ? *value : index_;
    return number == 0 ? Scalar() : Scalar::u64(number);
  }
  if (code == 15) {
    Result<std::string> value = state();
    if (!value.ok()) return value.error();
    return Scalar::text_of(ScalarKind::State, *value);
  }
  return Error(err::InvalidRecord{"$[" + std::to_string(index_) + "]",
                                  "expected an event column this reader answers, got " + std::to_string(code)});
}

}  // namespace tessmar::text
