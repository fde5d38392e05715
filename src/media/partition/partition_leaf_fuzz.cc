// Leaf paths built from partition names and values taken from rows: any
// bytes give either the refusal or a relative path of plain segments, one
// per pair and then the leaf's name, so no leaf lands outside its folder,
// and each folder name reads back as its pair.
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "media/partition.h"
#include "media/partition/leaf.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(partition_leaf) {
  if (size == 0) return 0;
  // The first byte splits the rest into a column name and a value.
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  const std::size_t cut = data[0] % (rest.size() + 1);
  const std::string column(rest.substr(0, cut));
  const std::string value(rest.substr(cut));
  const media::partition::PartitionPairs pairs = {{column, value}};

  const Status sound = media::partition::check_partition_pairs(pairs);
  if (!sound.ok()) {
    TESSMAR_FUZZ_CHECK(sound.error().kind() == ErrorKind::InvalidRecord);
    return 0;
  }
  media::partition::TargetIndex snapshot;
  snapshot.options = iobase::RecordOptions::of_encoding(iobase::RecordEncoding::Parquet);
  const std::string path = media::partition::leaf_path(snapshot, pairs);
  TESSMAR_FUZZ_CHECK(path.find('\0') == std::string::npos);
  TESSMAR_FUZZ_CHECK(path.front() != '/');
  std::size_t segments = 0;
  for (std::size_t at = 0; at <= path.size(); ++segments) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view segment(path.data() + at, end - at);
    TESSMAR_FUZZ_CHECK(!segment.empty() && segment != "." && segment != "..");
    at = end + 1;
  }
  TESSMAR_FUZZ_CHECK(segments == 2);
  TESSMAR_FUZZ_CHECK(path == column + "=" + value + "/part-0.parquet");
  // The folder gives back the very pair it was written for.
  const std::optional<media::partition::PartitionPair> read = media::partition::parse_partition_segment(column + "=" + value);
  TESSMAR_FUZZ_CHECK(read && read->first == column && read->second == value);
  return 0;
}
