/*
 * Rebuilds a document tree so that the FIX entries under its "metadata" members are converted, and
 * reads the text keys or uuid bytes of a single value. The rebuild keeps one frame per open
 * container on an explicit stack, so nesting uses heap rather than call stack. A frame takes its
 * children in order, collects their rebuilt values and, once exhausted, hands its result to the
 * frame below. Frames borrow names and pointers from the input tree, which must stay in place
 * until the walk ends.
 */
#include "serie/walk.h"

#include <optional>
#include <unordered_map>

#include "uuid/uuid.h"

namespace tessmar {
namespace {

bool is_array(const Scalar& v) { return v.items() != nullptr; }
bool is_mapping_or_object(const Scalar& v) { return v.entries() != nullptr || v.fields() != nullptr; }

// The position in the key array is the kind itself: "FIX:idmap" sits at index 2 and gives 2.
// Reordering that array would change which conversion a key selects.
std::optional<fix::document::MetadataDocumentKind> metadata_kind(std::string_view key) {
  for (std::size_t k = 0; k < fix::document::kMetadataDocumentKeys.size(); ++k) {
    if (fix::document::kMetadataDocumentKeys[k] == key) return static_cast<fix::document::MetadataDocumentKind>(k);
  }
  return std::nullopt;
}

using TextMembers = std::vector<std::pair<std::string_view, const Scalar*>>;

// Each key text of `serie::text_keys` with the member `Scalar::lookup` answers
// for it (an object's member of that name; a mapping's value of the first pair
// carrying that text), found in one pass rather than one scan per key.
TextMembers text_members(const Scalar& value) {
  TextMembers out;
  if (const ScalarFields* fields = value.fields()) {
    out.reserve(fields->size());
    // Bound by reference, so the stored address is that of the member in the tree and not of a
    // loop copy.
    for (const auto& [name, member] : *fields) out.emplace_back(name.view(), &member);
  } else if (const ScalarPairs* pairs = value.entries()) {
    out.reserve(pairs->size());
    std::unordered_map<std::string_view, const Scalar*> first;
    first.reserve(pairs->size());
    for (const auto& [key, member] : *pairs) {
      const auto text = key.as_text();
      if (!text) continue;
      // `emplace` leaves an existing entry alone, so a repeated text is listed again but with the
      // first value. Pairs "USD" to 1 and a currency USD to 2 give two entries, both pointing at
      // 1; the duplicate stays visible for `map_from_pairs` to refuse.
      out.emplace_back(*text, first.emplace(*text, &member).first->second);
    }
  }
  return out;
}

// The rebuilt "metadata" member: its own entries are not walked, so it needs no frame.
Result<Scalar> rebuild_metadata(const Scalar& metadata, const fix::document::MetadataDocumentTransform& transform) {
  if (!is_mapping_or_object(metadata)) return metadata;
  ScalarPairs pairs;
  for (const auto& [key, value] : text_members(metadata)) {
    if (auto kind = metadata_kind(key)) {
      // A failed conversion returns from here at once, so later entries are not converted.
      TM_ASSIGN_OR_RETURN(Scalar converted, transform.transform(*kind, *value));
      pairs.emplace_back(Scalar::utf8(key), std::move(converted));
    } else {
      pairs.emplace_back(Scalar::utf8(key), *value);
    }
  }
  return Scalar::map_from_pairs(std::move(pairs));
}

// One container of the metadata walk being rebuilt. `source` points into the
// walked tree, which the walk holds unchanged until it ends.
struct MetadataFrame {
  const Scalar* source;
  TextMembers members;  // a mapping's or object's; empty for an array
  // Index of the next child in the source's items or in `members`. It advances before a child is
  // opened, so the frame resumes after that child when its result comes back.
  std::size_t next = 0;
  ScalarList items;
  ScalarPairs pairs;
  std::string_view pending;  // the name whose walked value comes back next
};

// Expects a container. Only one of `items` and `pairs` is filled, according to the source, and it
// is reserved for the most children it can receive.
MetadataFrame open_metadata_frame(const Scalar& source) {
  MetadataFrame frame{&source, {}, 0, {}, {}, {}};
  if (is_array(source)) {
    frame.items.reserve(source.items()->size());
  } else {
    frame.members = text_members(source);
    frame.pairs.reserve(frame.members.size());
  }
  return frame;
}

}  // namespace

std::vector<std::string_view> serie::text_keys(const Scalar& value) {
  std::vector<std::string_view> keys;
  if (const ScalarFields* fields = value.fields()) {
    keys.reserve(fields->size());
    for (const auto& [name, _] : *fields) keys.push_back(name.view());
  } else if (const ScalarPairs* pairs = value.entries()) {
    keys.reserve(pairs->size());
    for (const auto& [key, _] : *pairs) {
      if (auto text = key.as_text()) keys.push_back(*text);
    }
  }
  return keys;
}

Result<Scalar> fix::document::map_metadata_documents(Scalar value, const MetadataDocumentTransform& transform) {
  // Leaves go back unchanged, which also ensures that the first frame is a container.
  if (!is_array(value) && !is_mapping_or_object(value)) return value;
  std::vector<MetadataFrame> stack;
  stack.push_back(open_metadata_frame(value));
  for (;;) {
    MetadataFrame& top = stack.back();
    Scalar finished;
    if (is_array(*top.source)) {
      const ScalarList& items = *top.source->items();
      if (top.next < items.size()) {
        const Scalar& item = items[top.next++];
        if (is_array(item) || is_mapping_or_object(item)) {
          // The push may move the frames and leave `top` dangling, so nothing touches `top` before
          // the next turn. `item` lives in the source tree and is not affected.
          stack.push_back(open_metadata_frame(item));
        } else {
          top.items.push_back(item);
        }
        continue;
      }
      finished = Scalar::serie(std::move(top.items));
    } else {
      if (top.next < top.members.size()) {
        const auto [name, member] = top.members[top.next++];
        // Tested before the container check, so a "metadata" value gets no frame even when it is
        // an array or mapping.
        if (name == "metadata") {
          TM_ASSIGN_OR_RETURN(Scalar rebuilt, rebuild_metadata(*member, transform));
          top.pairs.emplace_back(Scalar::utf8(name), std::move(rebuilt));
        } else if (is_array(*member) || is_mapping_or_object(*member)) {
          // Must be set before the push, which can invalidate `top`.
          top.pending = name;
          stack.push_back(open_metadata_frame(*member));
        } else {
          top.pairs.emplace_back(Scalar::utf8(name), *member);
        }
        continue;
      }
      TM_ASSIGN_OR_RETURN(finished, Scalar::map_from_pairs(std::move(top.pairs)));
    }
    // The children were moved into `finished`, so the frame can go. The popped frame's container
    // becomes one child of the new top, or the answer if none is left.
    stack.pop_back();
    if (stack.empty()) return finished;
    MetadataFrame& parent = stack.back();
    if (is_array(*parent.source)) {
      parent.items.push_back(std::move(finished));
    } else {
      parent.pairs.emplace_back(Scalar::utf8(parent.pending), std::move(finished));
    }
  }
}

std::vector<std::array<std::uint8_t, 16>> value::uuid_items(const Scalar& value) {
  std::vector<std::array<std::uint8_t, 16>> out;
  const ScalarList* items = value.items();
  if (items == nullptr) return out;
  for (const Scalar& item : *items) {
    // Items that hold no uuid add no placeholder, so positions in the result need not match
    // positions in the array.
    if (auto number = item.as_uuid()) out.push_back(Uuid::from_value(*number).bytes());
  }
  return out;
}

}  // namespace tessmar
