// The shared fixtures of the record tests: scratch folders, local files and
// buffers, a three-row batch and run, a reader that fails, and the pyarrow
// peer (records_peer.py) that writes and reads the stored containers.
#pragma once

#include <arrow/api.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "arrow/testing_json.h"
#include "datatype/datatype.h"
#include "field/field.h"
#include "holder/buffer.h"
#include "holder/io_base.h"
#include "iomedia/record_media.h"
#include "local/local_file.h"
#include "scalar/scalar.h"
#include "serie/serie.h"
#include "serie/serie_reader.h"

namespace tessmar::iomedia::testing {

using iobase::IOBase;
using iobase::IOHandle;
using iobase::RecordEncoding;
using iobase::RecordOptions;

namespace fs = std::filesystem;

// Reads the command's standard output to its end and strips the trailing newlines, so the result
// compares directly with a one-line answer. The exit status is not passed on, and a pipe that
// cannot be opened gives an empty string, so a caller can judge only by the text.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline std::string peer(const std::string& arguments) {
  // The interpreter and script paths are quoted for the shell, but the arguments go in as given: a
  // caller quotes any path in them that may hold spaces.
  return run(std::string("\"") + TESSMAR_PYTHON + "\" \"" + TESSMAR_RECORDS_PEER + "\" " + arguments);
}

// Binary mode keeps stored containers byte for byte. A file that cannot be opened reads as an
// empty string, the same as an empty file.
inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parent folders are made first because an output stream does not create them. An existing
// file is replaced, and the temporary stream closes at the end of its statement, so the bytes can
// be read back on return.
inline void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class Scratch {
 public:
  // The process id separates test processes running at once, and the counter separates folders
  // within one: the first two in process 4321 are records-4321-1 and records-4321-2.
  Scratch() : root_(fs::temp_directory_path() / ("records-" + std::to_string(::getpid()) + "-" + std::to_string(++count_))) {
    fs::create_directories(root_);
  }
  ~Scratch() {
    // The overload taking an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path operator/(std::string_view name) const { return root_ / name; }

 private:
  static inline int count_ = 0;
  fs::path root_;
};

inline IOBase local(const fs::path& path) { return IOBase(local::LocalFile::from_path(path.string()).value()); }

inline IOBase buffer(std::string_view bytes = "", std::optional<std::string_view> declared = std::nullopt) {
  std::optional<MediaType> media;
  if (declared) media = MediaType::parse(*declared).value();
  return IOBase(holder::Buffer(bytes, std::move(media)));
}

inline const DataType kInt64(DataTypeTag::Int64);
inline const DataType kUtf8(DataTypeTag::Utf8String);

inline Field row_field() {
  return Field("row", DataType::new_struct({Field("a", kInt64, false), Field("s", kUtf8, true)}).value(), false);
}

// The names must match those of row_field. An absent s becomes a null scalar, which that field's
// nullable s admits.
inline Scalar row(std::int64_t a, std::optional<std::string_view> s) {
  std::vector<std::pair<SmallString, Scalar>> pairs;
  pairs.emplace_back(SmallString("a"), Scalar::i64(a));
  pairs.emplace_back(SmallString("s"), s ? Scalar::utf8(*s) : Scalar());
  return Scalar::struct_from_pairs(std::move(pairs)).value();
}

// Three rows: {a: 1, s: "x"}, {a: 2, s: "yy"}, {a: 3, s: null}, or "z"
// for a format that holds no null.
inline SerieReader three_rows(bool with_null = true) {
  Serie run = Serie::from_values(row_field(), {row(1, "x"), row(2, "yy"), row(3, with_null ? std::optional<std::string_view>() : "z")}).value();
  return run_field(std::move(run)).value();
}

inline SerieReader no_rows() { return run_field(Serie::from_values(row_field(), {}).value()).value(); }

// The Arrow counterpart of row_field: a refuses nulls, s takes them by Arrow's default.
inline std::shared_ptr<arrow::Schema> batch_schema() {
  return arrow::schema({arrow::field("a", arrow::int64(), false), arrow::field("s", arrow::utf8())});
}

// Holds the same values as three_rows with its null. The row count is stated by hand and must
// match the array lengths.
inline std::shared_ptr<arrow::RecordBatch> batch() {
  return arrow::RecordBatch::Make(batch_schema(), 3,
                                  {ArrayFromJson(arrow::int64(), "[1, 2, 3]"),
                                   ArrayFromJson(arrow::utf8(), R"(["x", "yy", null])")});
}

inline std::string text(const Status& status) { return status.ok() ? "ok" : status.error().display(); }
template <class T>
std::string text(const Result<T>& result) {
  return result.ok() ? "ok" : result.error().display();
}

inline RecordOptions keyed(RecordOptions options = {}) {
  options.merge_by = {"a"};
  return options;
}

// Yields its batches, then fails.
class FailingReader final : public arrow::RecordBatchReader {
 public:
  explicit FailingReader(int good) : good_(good) {}
  std::shared_ptr<arrow::Schema> schema() const override { return batch_schema(); }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* out) override {
    // The count drops on every call: with 2, two batches of three rows come out and the third call
    // fails, as does each later one. With 0 the first call fails.
    if (good_-- > 0) {
      *out = batch();
      return arrow::Status::OK();
    }
    return arrow::Status::IOError("the third batch never came");
  }

 private:
  int good_;
};

}  // namespace tessmar::iomedia::testing
