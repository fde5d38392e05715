// Outside text in a memory handle through the framed batch reader and the
// count, under options the first byte chooses: every batch passes full
// validation, and the count answers the rows the read yields, or both fail.
#include <arrow/record_batch.h>

#include <optional>
#include <string>

#include "fuzz/fuzz.h"
#include "holder/buffer.h"
#include "iobase/record_options.h"
#include "media/records/stored_records.h"
#include "media_type/media_type.h"
#include "text/arrow/records.h"
#include "text/options.h"

namespace {

namespace records = tessmar::media::records;
using tessmar::Result;
using tessmar::iobase::RecordOptions;

constexpr const char* kMediaTypes[] = {
    "text/plain",
    "text/plain;charset=utf-16le",
    "text/plain;charset=windows-1252",
    "text/plain;encodings=application/gzip",
};

// The rows of every batch, at most 4096 batches; none when the read fails,
// opening or pulling.
std::optional<std::uint64_t> rows_read(const tessmar::holder::Buffer& buffer, const RecordOptions& options) {
  Result<records::Batches> reader = records::read_stored_records(buffer, options);
  if (!reader.ok()) return std::nullopt;
  std::uint64_t rows = 0;
  for (int i = 0; i < 4096; ++i) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (!(*reader)->ReadNext(&batch).ok()) return std::nullopt;
    if (batch == nullptr) return rows;
    TESSMAR_FUZZ_CHECK(batch->ValidateFull().ok());
    TESSMAR_FUZZ_CHECK(batch->num_rows() > 0);
    rows += static_cast<std::uint64_t>(batch->num_rows());
  }
  return std::nullopt;
}

}  // namespace

TESSMAR_FUZZ_TARGET(text_records) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t more = data[1];
  auto settings = std::make_shared<tessmar::text::TextOptions>();
  if (mode & 1) {
    // Captures of each inferred kind: a number, a time stamp, a word.
    if (!tessmar::text::set_rowheader(*settings, "^(?P<n>[0-9]+) (?:(?P<at>[0-9]{4}-[0-9]{2}-[0-9]{2}) )?(?P<w>[a-z]*)")
             .ok()) {
      return 0;
    }
  }
  settings->framing = (mode & 2) != 0;
  settings->leading_fragment = static_cast<tessmar::text::LeadingFragment>((mode >> 2) % 3);
  if (mode & 16) settings->max_record_byte_size = more & 7;
  if (mode & 32) settings->linesep = std::make_shared<const std::string>((more & 8) ? ";" : "\r\n|");
  settings->skip_repeats = (mode & 64) != 0;
  settings->classify_lines = (mode & 128) != 0;
  if (more & 16) {
    settings->lstrip = *tessmar::text::compile_strip_patterns(std::vector<std::string>{" +"}, "$.lstrip");
  }
  const Result<tessmar::MediaType> media_type = tessmar::MediaType::parse(kMediaTypes[(more >> 5) & 3]);
  TESSMAR_FUZZ_CHECK(media_type.ok());
  tessmar::holder::Buffer buffer(tessmar::fuzz::as_text(data + 2, size - 2), *media_type);
  RecordOptions options = RecordOptions::of_encoding(tessmar::iobase::RecordEncoding::Text);
  options.text = settings;
  if (more & 128) options.batch_row_size = 1 + (more & 3);
  const std::optional<std::uint64_t> read = rows_read(buffer, options);
  const Result<std::uint64_t> counted = tessmar::text::records::count_framed_rows(buffer, *settings);
  // A row the read cannot type (a capture out of range) fails the read,
  // not the count, which builds no row.
  if (read) TESSMAR_FUZZ_CHECK(counted.ok() && *counted == *read);
  if (!counted.ok()) TESSMAR_FUZZ_CHECK(!read);
  return 0;
}
