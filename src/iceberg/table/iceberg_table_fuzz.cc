// The table's readers of outside bytes: the metadata folder's hint, file
// names and documents (plain or gzip) through the search for the current
// document, and recorded paths through the inside-the-table check.
#include <memory>
#include <string>
#include <string_view>

#include "fs/fs_handles.h"
#include "fs/memory_file_system.h"
#include "fuzz/fuzz.h"
#include "holder/io_base.h"
#include "iceberg/table/table.h"

using namespace tessmar;

namespace {

// Splits off the text before the first line feed.
std::string_view take_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

void put_file(fs::MemoryFileSystem& memory, const std::string& path, std::string_view bytes) {
  auto out = memory.open_output_stream(path);
  if (!out.ok()) return;
  (void)(*out)->write(bytes);
  (void)(*out)->close();
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A segment that names a child: not empty, not "." or "..", and holding no
// separator once its escapes are decoded.
std::string decoded_segment(std::string_view segment) {
  std::string decoded;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && hex_digit_value(segment[i + 1]) >= 0 && hex_digit_value(segment[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_digit_value(segment[i + 1]) * 16 + hex_digit_value(segment[i + 2]));
      i += 2;
    } else {
      decoded += segment[i];
    }
  }
  return decoded;
}

// A recorded segment is never empty, "." or ".." as written; escaped
// separators inside it may split it further on a backend that reads them,
// so its pieces are counted as levels: they never climb above the table.
bool plain_segment(std::string_view segment, std::size_t& depth) {
  const std::string decoded = decoded_segment(segment);
  if (decoded.empty() || decoded == "." || decoded == "..") return false;
  std::size_t from = 0;
  while (true) {
    const std::size_t cut = decoded.find_first_of("/\\", from);
    const std::string_view piece =
        std::string_view(decoded).substr(from, cut == std::string::npos ? std::string::npos : cut - from);
    if (piece == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!piece.empty() && piece != ".") {
      ++depth;
    }
    if (cut == std::string::npos) return true;
    from = cut + 1;
  }
}

}  // namespace

// The hint text, a file name, then the document bytes, one line each (the
// document is the rest). The answer is a document the folder holds, whose
// name stands for the version it answers.
TESSMAR_FUZZ_TARGET(iceberg_metadata_file) {
  std::string_view rest = fuzz::as_text(data, size);
  const std::string_view hint = take_line(rest);
  const std::string_view name = take_line(rest);
  if (const auto named = iceberg::table::parse_metadata_file_name(name)) {
    TESSMAR_FUZZ_CHECK(name.ends_with(".metadata.json"));
  }
  (void)iceberg::table::decode_metadata_document(rest);

  auto memory = std::make_shared<fs::MemoryFileSystem>();
  put_file(*memory, "t/metadata/version-hint.text", hint);
  const bool stored = !name.empty() && name.find('/') == std::string_view::npos && name != "version-hint.text";
  if (stored) put_file(*memory, "t/metadata/" + std::string(name), rest);
  auto binding = fs::FsBinding::make(memory, "t", std::nullopt);
  if (!binding.ok()) return 0;
  iobase::IOBase root(std::make_unique<fs::FsFolder>(std::move(*binding)));
  auto folder = iceberg::Table::metadata_folder(root);
  if (!folder.ok()) return 0;
  auto current = iceberg::Table::read_current_metadata(*folder);
  if (!current.ok() || !current->has_value()) return 0;
  const iceberg::CurrentDocument& found = **current;
  TESSMAR_FUZZ_CHECK(found.content.has_value());
  TESSMAR_FUZZ_CHECK(stored);
  TESSMAR_FUZZ_CHECK(iceberg::table::parse_metadata_file_name(found.name) == found.version);
  // With the version already known, only the hint is read.
  auto known = iceberg::Table::locate_current_version(*folder, found.version);
  TESSMAR_FUZZ_CHECK(known.ok() && known->has_value());
  return 0;
}

// A table location, then a recorded path. A path taken as inside is the
// location followed by segments that stay below it; anything else is refused.
TESSMAR_FUZZ_TARGET(iceberg_location) {
  std::string_view rest = fuzz::as_text(data, size);
  const std::string_view location = take_line(rest);
  const auto relative = iceberg::table::require_inside_location(location, rest);
  if (!relative.ok()) return 0;
  std::string table = iceberg::table::normalize_location(location);
  while (!table.empty() && table.back() == '/') table.pop_back();
  const std::string path = iceberg::table::normalize_location(rest);
  if (relative->empty()) {
    TESSMAR_FUZZ_CHECK(path == table || path == table + "/");
    return 0;
  }
  TESSMAR_FUZZ_CHECK(path == table + "/" + *relative);
  std::string_view segments = *relative;
  std::size_t depth = 0;
  while (true) {
    const std::size_t slash = segments.find('/');
    const std::string_view segment = segments.substr(0, slash);
    TESSMAR_FUZZ_CHECK(plain_segment(segment, depth));
    if (slash == std::string_view::npos) break;
    segments.remove_prefix(slash + 1);
  }
  TESSMAR_FUZZ_CHECK(depth > 0);
  return 0;
}
