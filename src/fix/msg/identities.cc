// The identity settle: the session event identifier, the cross code, the
// event facts, the content digest and the two UUIDs, in that order.
#include <algorithm>
#include <array>
#include <mutex>

#include "fix/entry/entry_text.h"
#include "fix/crated.h"
#include "fix/identity/typed_fact.h"
#include "fix/msg/facts.h"
#include "fix/msg/wire.h"
#include "fix/registry.h"
#include "xxhash/scalar.h"
#include "xxhash/state.h"

namespace tessmar::fix {
namespace msg {
namespace {

constexpr std::array<std::uint32_t, 23> kDigestLiftedTags{6,   11,  14,  17,  31,  32,  37,  38,  41,  44,  53,   117,
                                                   131, 151, 188, 189, 190, 191, 194, 195, 198, 262, 1003};
constexpr std::array<std::uint32_t, 6> kCrossSources{37, 11, 41, 117, 131, 262};

void feed_word(Xxh3& digest, std::uint64_t value) { xxhash::scalar::feed_word(digest, value); }
void feed_zero(Xxh3& digest) { xxhash::scalar::feed_byte(digest, 0x00); }

bool name_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// The registry's name of a tag, else its decimal spelling.
std::string name_of_tag(const FixRegistry& registry, std::uint32_t tag, std::string_view fallback) {
  if (const tessmar::Field* field = registry.field_by_tag(tag)) return std::string(field->name());
  return fallback.empty() ? std::to_string(tag) : std::string(fallback);
}

}  // namespace

void feed_chain_facts(Xxh3& digest, const OperationEventData& event) {
  digest.write(std::string_view("state\0", 6));
  digest.write(event.state.view());
  feed_zero(digest);
  digest.write(std::string_view("seqnum\0", 7));
  feed_word(digest, event.seqnum);
  feed_zero(digest);
  if (event.prevuuid) {
    digest.write(std::string_view("prevuuid\0", 9));
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(*event.prevuuid >> (8 * (15 - i)));
    digest.write(bytes, 16);
    feed_zero(digest);
  }
}

std::uint64_t currhashcode_of(const FixMsg& message) {
  Xxh3 digest(0);
  feed_chain_facts(digest, *message.event);
  xxhash::scalar::feed_byte(digest, 0x96);

  // The named facts, stably sorted by key.
  std::vector<std::pair<std::string, Scalar>> named;
  named.reserve(25 + message.metadata.size());
  if (message.text) named.emplace_back("text", Scalar::utf8(message.text->view()));
  if (!message.header->msgtype.view().empty()) {
    named.emplace_back(name_of_tag(message.dictionary(), 35, "MsgType"), Scalar::utf8(message.header->msgtype.view()));
  }
  for (const auto& [key, value] : message.metadata) named.emplace_back(key, Scalar::utf8(value));
  for (const std::uint32_t tag : kDigestLiftedTags) {
    if (auto value = message.read_typed_fact(tag)) named.emplace_back(name_of_tag(message.dictionary(), tag, {}), *value);
  }
  if (message.event->marketoperationid) named.emplace_back("msgcat", Scalar::i32(*message.event->marketoperationid));
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return name_less(a.first, b.first); });
  feed_word(digest, named.size());
  for (const auto& [key, value] : named) {
    xxhash::scalar::feed_len_bytes(digest, key);
    xxhash::scalar::write_value(value, digest, 1);
  }

  // The content: the row's children by name, equal names in row order,
  // header, trailer and system tags left out. Nested values carry no text.
  const ScalarList* values = message.row_values();
  if (message.root.kind() == DataTypeTag::Struct && values != nullptr) {
    const auto children = message.root.dtype().children();
    std::vector<std::size_t> order;
    for (std::size_t at = 0; at < children.size() && at < values->size(); ++at) {
      std::uint32_t tag = 0;
      for (const auto& [t, position] : message.tag_index) {
        if (position == at) tag = static_cast<std::uint32_t>(t);
      }
      if (tag != 0 && is_header_trailer_tag(tag)) continue;
      order.push_back(at);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return name_less(children[a].name(), children[b].name()); });
    for (const std::size_t at : order) {
      xxhash::scalar::feed_len_bytes(digest, children[at].name());
      const Scalar& value = (*values)[at];
      const std::optional<SmallString> text = value.is_null() ? std::nullopt : entry::display_text(value);
      if (text) {
        xxhash::scalar::feed_byte(digest, 0x01);
        xxhash::scalar::feed_len_bytes(digest, text->view());
      } else {
        feed_zero(digest);
      }
      feed_word(digest, 0);
    }
  }
  return digest.finish();
}

void settle_session_event_id(const FixHeader& header, FixCapture& capture) {
  if (!capture.msgsessionid || !capture.msgctxid || !header.msgseqnum || header.msgtype.view().empty() ||
      capture.msgsessionid->view().empty() || capture.msgctxid->view().empty()) {
    capture.msgsesseventid.reset();
    return;
  }
  std::string joined(header.msgtype.view());
  joined.append(":").append(capture.msgsessionid->view()).append(":").append(capture.msgctxid->view());
  joined.append(":").append(std::to_string(*header.msgseqnum));
  if (capture.msgsesseventid && capture.msgsesseventid->view() == joined) return;
  capture.msgsesseventid = SmallString(joined);
}

}  // namespace msg

void FixMsg::derive_identities() {
  // The settle never repeats what an earlier settle added.
  if (anomalies.size() > anomaly_mark) anomalies.resize(static_cast<std::size_t>(anomaly_mark));
  msg::settle_session_event_id(*header, *capture);
  OperationEventData& facts = *event;
  if (facts.crosscode.view().empty()) {
    for (const std::uint32_t tag : msg::kCrossSources) {
      const std::optional<Scalar> value = get_by_tag(tag);
      const std::optional<std::string_view> text = value ? value->as_text() : std::nullopt;
      if (!text || text->empty()) continue;
      facts.set_crosscode(SmallString(*text));
      break;
    }
  }
  msg::lift_event_facts(*this);
  SecurityIds::add_national_number(facts.securityids);
  facts.refresh_cross_identity();
  facts.currhashcode = msg::currhashcode_of(*this);
  identity::derive_clock_uuids(facts);
}

}  // namespace tessmar::fix
