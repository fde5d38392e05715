/*
 * Reads, assigns and looks up the field ids of a schema tree, and keeps the schema id and
 * identifier ids as text entries in the root's metadata. Assigning takes two passes: the first
 * collects the ids already present, the second numbers the fields without one, skipping those.
 * Text entries are parsed on reading, and one that does not parse becomes an error naming its key
 * and quoting the start of its text.
 */
#include "iceberg/field_ids.h"

#include <limits>
#include <unordered_set>
#include <vector>

#include "field/field.h"
#include "iceberg/scan.h"
#include "unicode/unicode.h"

namespace tessmar::iceberg {
namespace {

// The limit itself is not handed out: the highest id that can be given is 2147483646, so
// incrementing next cannot overflow.
constexpr std::int32_t kLimit = std::numeric_limits<std::int32_t>::max();

// Visits the fields below `dtype` in tree order; stops at the first error.
template <class F>
Status visit_below(const DataType& dtype, F& visit) {
  for (std::size_t i = 0; i < dtype.child_count(); ++i) {
    const Field& child = dtype.child_at(i);
    TM_TRY(visit(child));
    TM_TRY(visit_below(child.dtype(), visit));
  }
  return ok_status();
}

// The root is visited before its descendants, so ids stored on the root count as well.
template <class F>
Status visit_tree(const Field& root, F&& visit) {
  TM_TRY(visit(root));
  return visit_below(root.dtype(), visit);
}

// next only grows, so ids handed out need not be added to taken. taken is a reference, and the set
// must outlive this object.
struct Numbering {
  std::int32_t next;
  const std::unordered_set<std::int32_t>& taken;

  // The next free value; fails for the child `name` once the limit is reached.
  Result<std::int32_t> take(std::string_view name) {
    while (next < kLimit && taken.count(next) != 0) ++next;
    if (next == kLimit) {
      return Error(err::InvalidRecord{"$." + std::string(name),
                                      "expected a field identifier below " + std::to_string(kLimit) +
                                          ", got an overflow"});
    }
    return next++;
  }

  // The data type of `dtype` with every child below it numbered.
  Result<DataType> renumbered(const DataType& dtype) {
    const std::size_t count = dtype.child_count();
    if (count == 0) return dtype;
    std::vector<Field> children;
    children.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      Field child = dtype.child_at(i);
      TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> id, child.parquet_field_id());
      if (!id) {
        // The number is taken before going down, so a parent comes before its children: a struct
        // without an id that is given 9 leaves 10 for its first unnumbered child.
        TM_ASSIGN_OR_RETURN(std::int32_t given, take(child.name()));
        child.set_parquet_field_id(given);
      }
      TM_ASSIGN_OR_RETURN(DataType below, renumbered(child.dtype()));
      // A child without children keeps its type, so there is nothing to put back.
      if (child.dtype().child_count() != 0) {
        TM_ASSIGN_OR_RETURN(child, child.with_dtype(std::move(below)));
      }
      children.push_back(std::move(child));
    }
    return dtype.with_children(std::move(children));
  }
};

}  // namespace

namespace metadata {

Result<std::optional<std::int32_t>> max_field_id(const Field& root) {
  std::optional<std::int32_t> highest;
  TM_TRY(visit_tree(root, [&](const Field& f) -> Status {
    TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> id, f.parquet_field_id());
    // The first id found is accepted whatever its value, so a tree whose only id is 0 gives 0 and
    // not the empty result that means no ids.
    if (id && (!highest || *id > *highest)) highest = id;
    return ok_status();
  }));
  return highest;
}

}  // namespace metadata

namespace schema {

// All present ids are gathered first, since one further along the tree must not be given out
// earlier. With start 1 and three children of which only the second has an id, 2, the others get 1
// and 3, and 4 is returned as the next value to try. The root itself is not numbered.
Result<std::int32_t> assign_field_ids(Field& root, std::int32_t start) {
  std::unordered_set<std::int32_t> taken;
  TM_TRY(visit_tree(root, [&](const Field& f) -> Status {
    TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> id, f.parquet_field_id());
    if (id) taken.insert(*id);
    return ok_status();
  }));
  Numbering numbering{start, taken};
  TM_ASSIGN_OR_RETURN(DataType numbered, numbering.renumbered(root.dtype()));
  // The root is replaced only after every child has been numbered, so an unreadable id or an
  // overflow leaves it as it was.
  TM_ASSIGN_OR_RETURN(root, root.with_dtype(std::move(numbered)));
  return numbering.next;
}

// Searches depth first and returns the first match, the root included. A field whose stored id
// cannot be read is passed over, not reported, but its children are still searched. The pointer
// leads into the given tree, so it must not outlive it.
const Field* field_by_id(const Field& root, std::int32_t id) {
  auto stored = root.parquet_field_id();
  if (stored.ok() && *stored == id) return &root;
  const DataType& dtype = root.dtype();
  for (std::size_t i = 0; i < dtype.child_count(); ++i) {
    if (const Field* found = field_by_id(dtype.child_at(i), id)) return found;
  }
  return nullptr;
}

namespace {

constexpr std::string_view kSchemaIdKey = "ICEBERG:schema-id";
constexpr std::string_view kIdentifierIdsKey = "ICEBERG:identifier-field-ids";

Error invalid_property(std::string_view key, std::string_view expected, std::string_view text) {
  return field::invalid_entry_error(key, expected, text);
}

}  // namespace

Result<std::optional<std::int32_t>> schema_id_property(const Field& root) { return field::i32_entry(root, kSchemaIdKey); }

// Hands out one id per call. For "3, 5" the first call gives 3 and leaves " 5", the second trims
// that to 5 and, finding no comma, marks the end, and the third returns the empty optional.
Result<std::optional<std::int32_t>> IdentifierFieldIdCursor::next() {
  if (done_) return std::optional<std::int32_t>();
  const std::size_t comma = rest_.find(',');
  const std::string_view piece = unicode::trim_white_space(rest_.substr(0, comma));
  if (comma == std::string_view::npos) {
    done_ = true;
  } else {
    rest_.remove_prefix(comma + 1);
  }
  auto id = scan::parse_parquet_field_id(piece);
  if (!id.ok()) {
    // Ending the cursor here means a call after the error returns no id instead of parsing on. The
    // message quotes the whole list, not just the bad piece.
    done_ = true;
    return invalid_property(kIdentifierIdsKey, "a comma-separated list of signed 32-bit decimal integers", text_);
  }
  return std::optional<std::int32_t>(*id);
}

// A missing entry gives an empty list and not an error. One bad piece fails the whole read, and
// the ids collected before it are dropped.
Result<std::vector<std::int32_t>> identifier_field_ids(const Field& root) {
  std::vector<std::int32_t> ids;
  const std::optional<std::string_view> stored = root.metadata().get_by_key(kIdentifierIdsKey);
  if (!stored) return ids;
  IdentifierFieldIdCursor cursor(*stored);
  while (true) {
    TM_ASSIGN_OR_RETURN(std::optional<std::int32_t> id, next_identifier_field_id(cursor));
    if (!id) return ids;
    ids.push_back(*id);
  }
}

Status set_schema_id(Field& root, std::int32_t id) {
  TM_TRY(root.set_metadata_value(kSchemaIdKey, std::to_string(id)));
  return ok_status();
}

Status set_identifier_field_ids(Field& root, std::span<const std::int32_t> ids) {
  std::string text;
  // Ids are joined in the order given, without sorting or removing duplicates: 3, 5 and 3 are
  // stored as "3,5,3".
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) text.push_back(',');
    text += std::to_string(ids[i]);
  }
  TM_TRY(root.set_metadata_value(kIdentifierIdsKey, text));
  return ok_status();
}

}  // namespace schema

namespace field {

Error invalid_entry_error(std::string_view key, std::string_view expected, std::string_view found) {
  return Error(err::InvalidMetadataValue{std::string(key), "expected " + std::string(expected) + ", got " +
                                                               quoted_form_cut(found, 64)});
}

// Callers can tell three cases apart: no entry gives an empty optional, a readable one its number,
// and an unreadable one an error with the key and the text found.
Result<std::optional<std::int32_t>> i32_entry(const Field& field, std::string_view key) {
  const std::optional<std::string_view> stored = field.metadata().get_by_key(key);
  if (!stored) return std::optional<std::int32_t>();
  auto id = scan::parse_parquet_field_id(*stored);
  if (!id.ok()) return invalid_entry_error(key, "a signed 32-bit decimal integer", *stored);
  return std::optional<std::int32_t>(*id);
}

}  // namespace field
}  // namespace tessmar::iceberg
