#include "text/arrow/framing.h"

#include <algorithm>
#include <limits>

#include "digest/digest_algorithm.h"
#include "fs/location.h"
#include "uri/uri.h"
#include "xxhash/xxhash.h"

namespace tessmar::text::records {

namespace {

constexpr std::uint64_t kRecordMax = std::numeric_limits<std::uint64_t>::max();

// The bytes at the end of a record cut by the retained limit that begin a
// UTF-8 character the cut split: its lead byte and the continuation bytes
// kept of it, none of them before `floor` (the kept header). Kept, they
// would read as characters of another charset that the text never held.
std::uint64_t split_character_tail(std::string_view bytes, std::uint64_t floor) {
  const auto continuation = [](unsigned char byte) { return (byte & 0xC0) == 0x80; };
  std::uint64_t lead = bytes.size();
  std::uint64_t continued = 0;
  while (lead > floor && continued < 3 && continuation(static_cast<unsigned char>(bytes[lead - 1]))) {
    --lead;
    ++continued;
  }
  if (lead == floor) return 0;
  const auto byte = static_cast<unsigned char>(bytes[lead - 1]);
  const std::uint64_t length = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 && byte < 0xF0 ? 3
                               : byte >= 0xC2 && byte < 0xE0 ? 2
                                                             : 0;
  return length > continued + 1 ? continued + 1 : 0;
}

}  // namespace

Error line_context(std::uint64_t index, const Uri* source, std::string_view field, std::string message) {
  const std::uint64_t line = index == kRecordMax ? kRecordMax : index + 1;
  std::string shown = source ? fs::location::mask_credentials(source->display()) : std::string("<anonymous>");
  std::string path = "$[" + std::to_string(index) + "]." + std::string(field);
  message += " in physical line " + std::to_string(line) + " of " + shown;
  return Error(err::InvalidRecord{std::move(path), std::move(message)});
}

PendingRecord start_record(PhysicalLine line, const TextOptions& options) {
  PendingRecord record;
  record.index = line.index;
  record.total = line.line_byte_size;
  if (line.header) {
    record.header_length = line.header->length;
    record.kept_header = line.header->length;
    record.captures = std::move(line.header->captures);
  }
  record.bytes = std::move(line.bytes);
  if (options.max_record_byte_size) {
    const std::uint64_t n = record.bytes.size();
    const std::uint64_t over = n - std::min(n, record.kept_header);
    record.bytes.truncate(record.kept_header + std::min(over, *options.max_record_byte_size));
  }
  return record;
}

Status append_continuation(PendingRecord& record, PhysicalLine line, const TextOptions& options) {
  if (record.total > kRecordMax - 1 || record.total + 1 > kRecordMax - line.line_byte_size) {
    return Error(err::InvalidRecord{"$[" + std::to_string(record.index) + "].body",
                                    "decoded text record exceeds u64::MAX bytes"});
  }
  record.total += line.line_byte_size + 1;
  const std::optional<std::uint64_t> limit = options.max_record_byte_size;
  // The record's bytes leave the page its header's spans lie in.
  if (record.captures && record.bytes.is_view()) {
    if (Status status = record.captures->unspan(record.bytes.page()); !status.ok()) return status;
  }
  if (!limit || record.bytes.size() - record.kept_header < *limit) {
    if (Status status = record.bytes.extend("\n"); !status.ok()) return status;
  }
  std::string_view more = line.bytes.bytes();
  if (limit) {
    const std::uint64_t ceiling = *limit + record.kept_header;
    const std::uint64_t room = ceiling > record.bytes.size() ? ceiling - record.bytes.size() : 0;
    more = more.substr(0, std::min<std::uint64_t>(more.size(), room));
  }
  // Nothing more to keep leaves a view of the first line a view (a count
  // keeps nothing past the header).
  if (!more.empty()) {
    if (Status status = record.bytes.extend(more); !status.ok()) return status;
  }
  if (record.bytes.size() >= PhysicalLineReader::retained_limit()) return retained_too_long(record.bytes.size());
  return ok_status();
}

Result<std::optional<FramedRecord>> finish_record(PendingRecord record) {
  // Nothing past the row header is no record: a body is never empty.
  if (record.total <= record.header_length) return std::optional<FramedRecord>();
  if (record.bytes.size() < record.total) {
    // Cut by the limit: the cut ends on a whole character, the rest counted as dropped.
    const std::uint64_t split = split_character_tail(record.bytes.bytes(), record.kept_header);
    if (split > 0) record.bytes.truncate(record.bytes.size() - split);
  }
  const std::uint64_t retained = record.bytes.size();
  Result<TextRange> body = std::move(record.bytes).into_range();
  if (!body.ok()) return body.error();
  FramedRecord framed;
  if (retained < record.total) framed.dropped_byte_size = record.total - retained;
  framed.header_length = record.header_length;
  framed.captures = std::move(record.captures);
  framed.index = record.index;
  framed.body = std::move(*body);
  return std::optional<FramedRecord>(std::move(framed));
}

Result<std::optional<FramedRecord>> RecordFramer::next() {
  for (;;) {
    Result<std::optional<FramedRecord>> answer = step();
    if (!answer.ok() && done()) pending_.reset();
    if (!answer.ok() || !*answer || !options().skip_repeats) return answer;
    // The body past the row header: repeats told apart only by their
    // header (a time stamp, a sequence number) are still repeats.
    const FramedRecord& record = **answer;
    const Digest::UInt128 digest =
        xxhash::oneshot(DigestAlgorithm::Xxh3_128, record.body.bytes().substr(record.header_length)).value();
    if (last_digest_ == digest) continue;
    last_digest_ = digest;
    return answer;
  }
}

Result<std::optional<FramedRecord>> RecordFramer::step() {
  if (done()) return std::optional<FramedRecord>();
  const TextOptions& options = reader_.options();
  if (!options.framing) {
    for (;;) {
      Result<std::optional<PhysicalLine>> line = reader_.next_line();
      if (!line.ok()) return line.error();
      if (!*line) return std::optional<FramedRecord>();
      PhysicalLine& physical = **line;
      if (!options.max_record_byte_size) {
        // Each line is its own record, kept whole: framed straight from the
        // line, with no pending record between.
        const std::uint64_t header_length = physical.header ? physical.header->length : 0;
        if (physical.line_byte_size <= header_length) continue;
        const std::uint64_t retained = physical.bytes.size();
        Result<TextRange> body = std::move(physical.bytes).into_range();
        if (!body.ok()) return body.error();
        std::optional<FramedRecord> framed(std::in_place);
        if (retained < physical.line_byte_size) framed->dropped_byte_size = physical.line_byte_size - retained;
        framed->header_length = header_length;
        if (physical.header) framed->captures = std::move(physical.header->captures);
        framed->index = physical.index;
        framed->body = std::move(*body);
        return framed;
      }
      Result<std::optional<FramedRecord>> record = finish_record(start_record(std::move(physical), options));
      if (!record.ok() || *record) return record;
    }
  }
  for (;;) {
    Result<std::optional<PhysicalLine>> line = reader_.next_line();
    if (!line.ok()) return line.error();
    if (!*line) {
      done_ = true;
      if (!pending_) return std::optional<FramedRecord>();
      PendingRecord last = std::move(*pending_);
      pending_.reset();
      return finish_record(std::move(last));
    }
    PhysicalLine& physical = **line;
    if (physical.header) {
      std::optional<PendingRecord> previous = std::move(pending_);
      pending_ = start_record(std::move(physical), options);
      if (!previous) continue;
      Result<std::optional<FramedRecord>> record = finish_record(std::move(*previous));
      if (!record.ok() || *record) return record;
      continue;
    }
    if (pending_) {
      if (Status status = append_continuation(*pending_, std::move(physical), options); !status.ok()) {
        done_ = true;
        return status.error();
      }
      continue;
    }
    switch (options.leading_fragment) {
      case LeadingFragment::Keep:
        pending_ = start_record(std::move(physical), options);
        break;
      case LeadingFragment::Drop:
        break;
      case LeadingFragment::Error:
        done_ = true;
        return line_context(physical.index, source_.get(), "body", "expected the leading physical line to match rowheader");
    }
  }
}

}  // namespace tessmar::text::records
