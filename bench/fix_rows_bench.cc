// FIX frames to Arrow record batches of the fixed root and back, driven by
// bench/bench_fix_rows.py with a folded FIX 4.4 dictionary and simplefix's
// frames, one frame a line:
//   tessmar_bench_fix_rows DICTIONARY FRAMES
// prints, one a line, the seconds of: frames -> batches (split, build,
// format, batch), batches -> messages, the batch stream on 1 and on 4
// workers, then the build, format and batch shares of the first. Run bare (as `make bench` does) it says how to run it.
#include <arrow/record_batch.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fix/build/frame.h"
#include "fix/cfb/fold.h"
#include "fix/codec/settings.h"
#include "fix/fixed_root.h"
#include "fix/msgtype/batches.h"
#include "fix/schema/batch.h"
#include "fix/schema/rows.h"

namespace {

using namespace tessmar;
using tessmar::timing::Clock;
using tessmar::timing::seconds_since;

constexpr std::size_t kBatchRows = 8192;

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int fail(const std::string& what) {
  std::fprintf(stderr, "fix_rows_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("fix_rows_bench: run bench/bench_fix_rows.py, which writes its inputs and prints the ratios\n");
    return 0;
  }
  auto fold = fix::cfb::fold_cfb_bytes(read_all(argv[1]), "fix44");
  if (!fold.ok()) return fail(fold.error().display());
  const auto registry = std::make_shared<const fix::FixRegistry>(std::move(fold->registry));
  auto root = fix::catalog::build_fixed_root(registry, fix::schema::fixed_root_tags(), "fix");
  if (!root.ok()) return fail(root.error().display());
  std::vector<std::string> frames;
  {
    std::istringstream lines(read_all(argv[2]));
    for (std::string line; std::getline(lines, line);) frames.push_back(std::move(line));
  }
  fix::codec::CodecSettings codec = fix::codec::CodecSettings::for_registry(registry);

  // Frames -> record batches, each step's share timed on its own.
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  double building = 0, formatting = 0, batching = 0;
  auto start = Clock::now();
  ScalarList rows;
  rows.reserve(kBatchRows);
  const auto close_batch = [&]() -> bool {
    const auto step = Clock::now();
    auto batch = fix::schema::rows_batch(*root, rows);
    if (!batch.ok()) return false;
    batches.push_back(std::move(batch).value());
    rows.clear();
    batching += seconds_since(step);
    return true;
  };
  for (const std::string& frame : frames) {
    auto step = Clock::now();
    auto message = fix::build::build_message_of_bytes(codec, frame);
    if (!message.ok()) return fail(message.error().display());
    building += seconds_since(step);
    step = Clock::now();
    auto row = fix::schema::format_messages(*message, *root);
    if (!row.ok()) return fail(row.error().display());
    rows.push_back(std::move(row).value());
    formatting += seconds_since(step);
    if (rows.size() == kBatchRows && !close_batch()) return fail("a batch of rows did not build");
  }
  if (!rows.empty() && !close_batch()) return fail("a batch of rows did not build");
  const double to_batches = seconds_since(start);

  // Record batches -> messages, on the calling thread.
  auto batch_root = fix::msgtype::fix_root_column(*batches.front()->schema());
  if (!batch_root.ok()) return fail(batch_root.error().display());
  start = Clock::now();
  std::size_t read = 0;
  for (const auto& batch : batches) {
    for (auto& message : fix::msgtype::messages_of_one_batch(registry, *batch_root, *batch,
                                                             fix::schema::message_from_row)) {
      if (!message.ok()) return fail(message.error().display());
      ++read;
    }
  }
  const double to_messages = seconds_since(start);
  if (read != frames.size()) return fail("the batches read back to another number of messages");

  // The batch stream on one and on four workers.
  const auto stream_seconds = [&](std::size_t threads) -> double {
    codec.threads = threads;
    auto reader = arrow::RecordBatchReader::Make(batches, batches.front()->schema());
    if (!reader.ok()) return -1;
    const auto begin = Clock::now();
    auto stream = fix::msgtype::messages_of_batch(codec, *reader, fix::schema::message_from_row);
    std::size_t pulled = 0;
    while (auto item = stream.next()) {
      if (!item->ok()) return -1;
      ++pulled;
    }
    return pulled == frames.size() ? seconds_since(begin) : -1;
  };
  const double one = stream_seconds(1);
  const double four = stream_seconds(4);
  if (one < 0 || four < 0) return fail("the batch stream did not read every row back");
  std::printf("%.6f\n%.6f\n%.6f\n%.6f\n%.6f\n%.6f\n%.6f\n", to_batches, to_messages, one, four, building,
              formatting, batching);
  return 0;
}
