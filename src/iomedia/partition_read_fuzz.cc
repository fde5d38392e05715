// Partitioned reads over outside folder names: each input line names the
// values of one leaf's two partition folders. Every leaf of the tree is read
// once, and its rows carry exactly the values its folders are named with; a
// read pinning the first leaf's "a" and the last leaf's "b" reads exactly
// the leaves named with both.
#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/writer.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "expression/term.h"
#include "fs/file_system.h"
#include "fs/fs_handles.h"
#include "fs/memory_file_system.h"
#include "fuzz/fuzz.h"
#include "holder/io_base.h"
#include "iobase/record_options.h"
#include "iomedia/container_records.h"
#include "scalar/scalar.h"
#include "unicode/unicode.h"

using namespace tessmar;

namespace {

// One Arrow IPC stream of one row holding the leaf's number.
std::string leaf_bytes(std::int64_t number) {
  auto schema = arrow::schema({arrow::field("i", arrow::int64(), false)});
  arrow::Int64Builder builder;
  if (!builder.Append(number).ok()) return {};
  std::shared_ptr<arrow::Array> column;
  if (!builder.Finish(&column).ok()) return {};
  auto sink = arrow::io::BufferOutputStream::Create();
  if (!sink.ok()) return {};
  auto writer = arrow::ipc::MakeStreamWriter(*sink, schema);
  if (!writer.ok()) return {};
  if (!(*writer)->WriteRecordBatch(*arrow::RecordBatch::Make(schema, 1, {column})).ok()) return {};
  if (!(*writer)->Close().ok()) return {};
  auto buffer = (*sink)->Finish();
  return buffer.ok() ? (*buffer)->ToString() : std::string();
}

// A value names one folder "k=value" that a listing answers, in UTF-8 as
// the names of every store are (a local listing refuses any other).
bool plain_value(std::string_view value) {
  return value.find('/') == std::string_view::npos && value.find('\0') == std::string_view::npos &&
         value.find('\\') == std::string_view::npos && unicode::is_valid_utf8(value);
}

Term pin(std::string_view column, const std::string& value) {
  return Term::compare(Term::column(column), Comparison::Eq, Term::literal(Scalar::utf8(value)));
}

// The leaf numbers of every row, each once; none when a number repeats.
std::optional<std::set<std::int64_t>> numbers_read(arrow::RecordBatchReader& reader) {
  std::set<std::int64_t> seen;
  for (;;) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (!reader.ReadNext(&batch).ok()) return std::nullopt;
    if (batch == nullptr) return seen;
    const auto& numbers = static_cast<const arrow::Int64Array&>(*batch->GetColumnByName("i"));
    for (std::int64_t row = 0; row < numbers.length(); ++row) {
      if (!seen.insert(numbers.Value(row)).second) return std::nullopt;
    }
  }
}

}  // namespace

TESSMAR_FUZZ_TARGET(partition_read) {
  const std::string_view text = fuzz::as_text(data, size);
  std::vector<std::pair<std::string, std::string>> leaves;
  for (std::size_t at = 0; at < text.size() && leaves.size() < 8;) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t cut = line.find('\t');
    if (cut == std::string_view::npos) return 0;
    const std::string_view a = line.substr(0, cut);
    const std::string_view b = line.substr(cut + 1);
    if (!plain_value(a) || !plain_value(b)) return 0;
    leaves.emplace_back(a, b);
  }
  if (leaves.empty()) return 0;

  auto memory = std::make_shared<fs::MemoryFileSystem>();
  if (!memory->create_dir("root", true).ok()) return 0;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const std::string folder = "root/a=" + leaves[i].first + "/b=" + leaves[i].second;
    if (!memory->create_dir(folder, true).ok()) return 0;
    auto stream = memory->open_output_stream(folder + "/leaf" + std::to_string(i) + ".arrows");
    if (!stream.ok()) return 0;
    if (!fs::write_all(**stream, leaf_bytes(static_cast<std::int64_t>(i))).ok() || !(*stream)->close().ok()) return 0;
  }
  Result<fs::FsBinding> bound = fs::FsBinding::make(memory, "root", std::nullopt);
  if (!bound.ok()) return 0;
  const iobase::IOBase folder(std::make_unique<fs::FsFolder>(std::move(*bound)));

  Result<std::shared_ptr<arrow::RecordBatchReader>> reader =
      folder.read_arrow_reader(iobase::RecordOptions::of_encoding(iobase::RecordEncoding::Ipc));
  TESSMAR_FUZZ_CHECK(reader.ok());
  auto table = (*reader)->ToTable();
  TESSMAR_FUZZ_CHECK(table.ok());
  TESSMAR_FUZZ_CHECK((*table)->num_rows() == static_cast<std::int64_t>(leaves.size()));
  auto combined = (*table)->CombineChunksToBatch();
  TESSMAR_FUZZ_CHECK(combined.ok());
  const auto& batch = **combined;
  TESSMAR_FUZZ_CHECK(batch.num_columns() == 3);
  const auto& numbers = static_cast<const arrow::Int64Array&>(*batch.column(0));
  const auto& a = static_cast<const arrow::StringArray&>(*batch.column(1));
  const auto& b = static_cast<const arrow::StringArray&>(*batch.column(2));
  std::set<std::int64_t> seen;
  for (std::int64_t row = 0; row < batch.num_rows(); ++row) {
    const std::int64_t i = numbers.Value(row);
    TESSMAR_FUZZ_CHECK(i >= 0 && i < static_cast<std::int64_t>(leaves.size()) && seen.insert(i).second);
    TESSMAR_FUZZ_CHECK(a.GetView(row) == leaves[i].first && b.GetView(row) == leaves[i].second);
  }

  const Term pinned = Term::all({pin("a", leaves.front().first), pin("b", leaves.back().second)});
  std::set<std::int64_t> kept;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    if (leaves[i].first == leaves.front().first && leaves[i].second == leaves.back().second) {
      kept.insert(static_cast<std::int64_t>(i));
    }
  }
  Result<std::shared_ptr<arrow::RecordBatchReader>> pruned = iomedia::open_record_reader(
      folder, iobase::RecordOptions::of_encoding(iobase::RecordEncoding::Ipc), &pinned);
  TESSMAR_FUZZ_CHECK(pruned.ok());
  TESSMAR_FUZZ_CHECK(numbers_read(**pruned) == std::optional<std::set<std::int64_t>>(kept));
  return 0;
}
