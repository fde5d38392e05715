// The readers of batch-delete answers under outside bytes: statuses count
// only status lines, a failure is a failing status, DeleteResult errors read.
#include <string>

#include "fuzz/fuzz.h"
#include "s3/answers.h"
#include "s3/client/objects.h"
#include "xml/xml.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(store_batch_answer) {
  const std::string_view text = fuzz::as_text(data, size);
  const s3::BatchStatuses statuses = s3::read_batch_statuses(text);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  TESSMAR_FUZZ_CHECK(statuses.count <= lines);
  if (statuses.first_failure) TESSMAR_FUZZ_CHECK(*statuses.first_failure >= 300 && *statuses.first_failure != 404);
  if (auto root = xml::parse_expected_root(text, "DeleteResult"); root.ok()) {
    std::string problem;
    for (const s3::DeleteFailure& failure : s3::answers::delete_failures(*root, "Error", problem)) (void)failure;
  }
  return 0;
}
