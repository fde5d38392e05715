#include "text/line/line.h"

#include <limits>

#include "regex/matcher.h"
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
};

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

}  // namespace tessmar::text
