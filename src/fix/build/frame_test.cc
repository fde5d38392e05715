#include "fix/build/frame.h"

#include <random>

#include <gtest/gtest.h>

#include "fix/build/frame_builder.h"
#include "fix/build/frame_test_support.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"

namespace tessmar::fix::build {
namespace {

using testing::make_field;
using testing::tagged;
using testing::text_field;

std::shared_ptr<const FixRegistry> dictionary(bool compiled_parties = true) {
  return testing::frame_dictionary(compiled_parties);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

DecodedFrame frame_of(const Pairs& pairs) {
  DecodedFrame frame;
  for (const auto& [key, value] : pairs) frame.pairs.push_back({key, value, 0, true});
  return frame;
}

codec::CodecSettings settings_of(std::shared_ptr<const FixRegistry> registry) {
  codec::CodecSettings codec = codec::CodecSettings::for_registry(std::move(registry));
  codec.default_sending_time = 1'700'000'000'000'000'000LL;
  return codec;
}

Result<FixMsg> build_of(const Pairs& pairs, const codec::CodecSettings& codec, LineContext line = {}) {
  DecodedFrame frame = frame_of(pairs);
  frame.line = std::move(line);
  return build_message(codec, frame);
}

FixMsg built(const Pairs& pairs, std::shared_ptr<const FixRegistry> registry = dictionary()) {
  auto message = build_of(pairs, settings_of(std::move(registry)));
  if (!message.ok()) throw std::runtime_error(message.error().display());
  return std::move(message).value();
}

std::vector<std::string> anomaly_texts(const FixMsg& message) {
  std::vector<std::string> out;
  for (const auto& a : message.anomalies) out.push_back(std::string(a.label.view()) + ": " + std::string(a.message.view()));
  return out;
}

// Placement alone: a builder over the dictionary, pairs placed in order.
struct Placed {
  std::shared_ptr<const FixRegistry> registry = dictionary();
  codec::CodecSettings codec = settings_of(registry);
  FrameBuilder builder;
  explicit Placed(const Pairs& pairs) {
    builder.registry = registry.get();
    builder.codec = &codec;
    for (const auto& [key, value] : pairs) {
      builder.note = NoteState::NoteTag;
      place_pair(builder, key, value);
    }
  }
  const PendingField* find(std::string_view name) const {
    for (const PendingField& p : builder.pending) {
      if (p.field.name() == name) return &p;
    }
    return nullptr;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const PendingField& p : builder.pending) out.emplace_back(p.field.name());
    return out;
  }
};

TEST(PlacePairTest, KeyForms) {
  struct Case {
    std::string key;
    std::string name;       // the pending field the pair lands in
    std::size_t values;     // how many slots it holds
  };
  const std::vector<Case> cases = {
      {"x[1]y", "x", 2},   {"x[1].", "x", 2},    {"x[+1]", "x", 2},     {"x[-1]", "x[1]", 1},
      {"x[]", "x[]", 1},   {"#x[1]", "#x[1]", 1}, {"Price[2]", "Price", 3}, {" 44 ", "Price", 1},
      {"Client-ID", "clientid", 1}, {"---", "---", 1}, {"TECH.CLIENTID", "tech.clientid", 1},
      {"99999", "99999", 1},
  };
  for (const Case& c : cases) {
    Placed placed(Pairs{{c.key, "3"}});
    const PendingField* pending = placed.find(c.name);
    ASSERT_NE(pending, nullptr) << c.key << " landed in " << ::testing::PrintToString(placed.names());
    EXPECT_EQ(pending->values.size(), c.values) << c.key;
  }
  // Price[2] pads with nulls; 44 surrounded by blanks types the decimal.
  Placed price(Pairs{{"Price[2]", "3"}, {" 44 ", "10.5"}});
  const PendingField* field = price.find("Price");
  ASSERT_EQ(field->values.size(), 4u);
  EXPECT_TRUE(field->values[0].is_null());
  EXPECT_EQ(field->values[3].kind(), ScalarKind::D128);
  // An unknown tag carries no tag and is noted negated.
  Placed unknown(Pairs{{"99999", "v"}});
  EXPECT_FALSE(unknown.find("99999")->carries_tag);
  EXPECT_EQ(unknown.builder.arrival, (std::vector<std::int32_t>{-99999}));
}

// The text field of a name, made only when the name is new, is the pending
// field `pending_field_for` gives a text field of that name: held names answer
// the held field, whatever it carries, new ones append in order.
TEST(PlacePairTest, TextFieldOfANameMatchesTheGeneralLookup) {
  const std::vector<std::pair<std::string, std::uint32_t>> names = {
      {"99999", 99999}, {"symbol", 0}, {"99998", 99998}, {"99999", 5}, {"symbol", 7}, {"", 0}, {"55", 55}};
  Placed general(Pairs{{"55", "X"}});
  Placed text(Pairs{{"55", "X"}});
  for (const auto& [name, tag] : names) {
    SCOPED_TRACE(name);
    const tessmar::Field field(SmallString(name), DataType(DataTypeTag::Utf8String), true);
    PendingField& by_field = pending_field_for(general.builder, field, tag, false);
    PendingField& by_name = pending_text_field(text.builder, name, tag);
    EXPECT_EQ(by_name.field, by_field.field);
    EXPECT_EQ(by_name.field.nullable(), by_field.field.nullable());
    EXPECT_EQ(by_name.tag, by_field.tag);
    EXPECT_EQ(by_name.carries_tag, by_field.carries_tag);
    EXPECT_EQ(by_name.identity, by_field.identity);
  }
  EXPECT_EQ(text.names(), general.names());
  EXPECT_EQ(text.builder.name_hashes, general.builder.name_hashes);
}

TEST(PlacePairTest, ArrivalRecordNotesEachPairOnce) {
  // A dictionary tag notes itself, an unknown tag its negation, a path, an
  // alternate spelling and a name without a tag note 0.
  Placed placed(Pairs{{"55", "X"}, {"99999", "v"}, {"Parties[0].448", "A"}, {"NameA", "n"}, {"Client-ID", "c"},
                      {"ClientName", "m"}});
  EXPECT_EQ(placed.builder.arrival, (std::vector<std::int32_t>{55, -99999, 0, 0, 0, 20001}));
}

TEST(PlacePairTest, EmptyValuesAndClocks) {
  Placed placed(Pairs{{"44", ""}, {"52", ""}, {"", "x"}});
  EXPECT_EQ(placed.find("Price"), nullptr);
  const PendingField* sending = placed.find("sendingtime");
  ASSERT_NE(sending, nullptr);
  ASSERT_EQ(sending->values.size(), 1u);
  EXPECT_TRUE(sending->values[0].is_null());
  ASSERT_TRUE(placed.builder.first_clock_failure.has_value());
  EXPECT_NE(placed.builder.first_clock_failure->display().find("$.sendingtime"), std::string::npos);
}

// A dictionary whose field for a (derived) tag is the group itself, read by
// the group stack rather than by a compiled layout.
std::uint32_t stack_tag = 0;
std::shared_ptr<const FixRegistry> stack_dictionary() {
  FixRegistry registry = FixRegistry::fresh();
  stack_tag = registry::free_derived_tag(registry, "Parties").value();
  tessmar::Field item("item",
                      DataType::struct_unchecked({tagged("PartyID", 448), tagged("PartyIDSource", 447),
                                                  tagged("PartyRole", 452, DataType(DataTypeTag::Int64))}),
                      false);
  for (tessmar::Field field : {tagged("PartyID", 448), tagged("PartyIDSource", 447), tagged("Symbol", 55),
                               tagged("PartyRole", 452, DataType(DataTypeTag::Int64)),
                               tagged("NoPartyIDs", 453, DataType(DataTypeTag::Int32)),
                               make_field("Parties", DataType::new_serie(std::move(item)),
                                          {{"FIX:tag", std::to_string(stack_tag)}, {"FIX:counter", "453"}})}) {
    auto filed = registry::insert(registry, std::move(field));
    if (!filed.ok()) throw std::runtime_error(filed.error().display());
  }
  return std::make_shared<const FixRegistry>(std::move(registry));
}

TEST(PlacePairTest, GroupStackOpensOccurrences) {
  auto registry = stack_dictionary();
  ASSERT_NE(registry->field_by_tag(stack_tag), nullptr);
  ASSERT_TRUE(registry->field_by_tag(stack_tag)->dtype().is_nested());
  const std::string counter = std::to_string(stack_tag);
  struct Case {
    Pairs pairs;
    std::size_t occurrences;
    bool symbol_at_root;
  };
  const std::vector<Case> cases = {
      {{{counter, "2"}, {"448", "A"}, {"447", "D"}, {"452", "1"}, {"448", "B"}, {"447", "D"}, {"452", "3"}}, 2, false},
      // A repeated 447 opens an occurrence of its own.
      {{{counter, "1"}, {"448", "A"}, {"447", "D"}, {"447", "P"}}, 2, false},
      // A tag the group does not list closes it and lands at the root.
      {{{counter, "1"}, {"448", "A"}, {"55", "X"}, {"448", "B"}}, 1, true},
  };
  for (const Case& c : cases) {
    codec::CodecSettings codec = settings_of(registry);
    FrameBuilder builder;
    builder.registry = registry.get();
    builder.codec = &codec;
    for (const auto& [key, value] : c.pairs) place_pair(builder, key, value);
    const PendingField* group = nullptr;
    const PendingField* symbol = nullptr;
    const PendingField* party = nullptr;
    for (const PendingField& p : builder.pending) {
      if (p.field.name() == "Parties") group = &p;
      if (p.field.name() == "Symbol") symbol = &p;
      if (p.field.name() == "PartyID") party = &p;
    }
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->is_group);
    EXPECT_EQ(group->occurrences.size(), c.occurrences) << ::testing::PrintToString(c.pairs);
    EXPECT_EQ(symbol != nullptr, c.symbol_at_root);
    // After the group closed, 448 lands at the root.
    EXPECT_EQ(party != nullptr, c.symbol_at_root);
  }
  // The built message holds the group's rows in key order.
  auto message = build_of(cases[0].pairs, settings_of(registry));
  ASSERT_TRUE(message.ok()) << message.error().display();
  const auto rows = message.value().get_by_name("Parties");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->items()->size(), 2u);
}

TEST(PlacePairTest, PathsAndIndexBound) {
  Placed placed(Pairs{{"Parties[1].PartyID", "X"}, {"Parties[70000].PartyID", "Y"}, {"Price[65536]", "1"},
                 {"Parties[0].448", "Z"}});
  const PendingField* group = placed.find("Parties");
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(group->is_group);
  ASSERT_EQ(group->occurrences.size(), 2u);
  ASSERT_EQ(group->occurrences[0].size(), 1u);  // PartyID by its tag
  EXPECT_EQ(group->occurrences[0][0].field.name(), "PartyID");
  ASSERT_EQ(group->occurrences[1].size(), 1u);
  EXPECT_EQ(group->occurrences[1][0].values[0], Scalar::utf8("X"));
  EXPECT_EQ(placed.find("Price"), nullptr);
  ASSERT_EQ(placed.builder.anomalies.size(), 2u);
  EXPECT_EQ(placed.builder.anomalies[0].label.view(), "Parties[70000].PartyID");
  EXPECT_EQ(placed.builder.anomalies[0].message.view(), "expected an occurrence index of at most 65535, got 70000");
  EXPECT_EQ(placed.builder.anomalies[1].message.view(), "expected an occurrence index of at most 65535, got 65536");
}

TEST(PlacePairTest, AlternateSpellingsRank) {
  // Own name first, then an alternate: the alternate lands beside the field.
  Placed own_first(Pairs{{"ClientName", "a"}, {"NameB", "b"}});
  EXPECT_EQ(own_first.find("ClientName")->values, (ScalarList{Scalar::utf8("a")}));
  const PendingField* beside = own_first.find("nameb");
  ASSERT_NE(beside, nullptr);
  EXPECT_EQ(beside->field.metadata().get_by_key("FIX:alias"), std::optional<std::string_view>("ClientName"));
  // The opposite order: the alternate's value moves out, the own name takes the field.
  Placed alternate_first(Pairs{{"NameB", "b"}, {"ClientName", "a"}});
  EXPECT_EQ(alternate_first.find("ClientName")->values, (ScalarList{Scalar::utf8("a")}));
  ASSERT_NE(alternate_first.find("nameb"), nullptr);
  EXPECT_EQ(alternate_first.find("nameb")->values, (ScalarList{Scalar::utf8("b")}));
  // Two alternates: the earlier one wins.
  Placed alternates(Pairs{{"NameB", "b"}, {"NameA", "a"}});
  EXPECT_EQ(alternates.find("ClientName")->values, (ScalarList{Scalar::utf8("a")}));
  EXPECT_EQ(alternates.find("ClientName")->alias, std::optional<std::string>("NameA"));
}

TEST(PlacePairTest, MicUnderItsAlternateSpelling) {
  Placed good(Pairs{{"INSTRUMENT[EXCHANGE]", "XPAR"}});
  const PendingField* mic = good.find("miccode");
  ASSERT_NE(mic, nullptr) << ::testing::PrintToString(good.names());
  EXPECT_TRUE(good.builder.anomalies.empty());
  for (const std::string bad : {"xpar", "XPARI"}) {
    Placed placed(Pairs{{"INSTRUMENT[EXCHANGE]", bad}});
    EXPECT_EQ(placed.find("miccode"), nullptr) << bad;
    ASSERT_NE(placed.find("instrument[exchange]"), nullptr) << bad;
    ASSERT_EQ(placed.builder.anomalies.size(), 1u);
    EXPECT_EQ(placed.builder.anomalies[0].message.view(), "expected an ISO 10383 MIC, got " + bad);
  }
  Placed own(Pairs{{"miccode", "xpar"}});
  EXPECT_TRUE(own.builder.anomalies.empty());
}

TEST(PlacePairTest, ControlCharactersAreRemovedButTab) {
  Placed placed(Pairs{{"58", std::string("a\0b\tc", 5)}});
  EXPECT_EQ(placed.find("Text")->values[0], Scalar::utf8("ab\tc"));
  // Wherever in a longer text the character stands, and whatever its kind.
  const std::string base = "abcdefghijklmnopq";
  codec::CodecSettings codec = settings_of(dictionary());
  codec.null_values = {"ABCDEFGHIJKLMNOPQ"};
  for (const std::string removed : {"\x01", "\x1f", "\x7f", "\xc2\x85", "\xef\xbf\xbd"}) {
    for (std::size_t at = 0; at <= base.size(); ++at) {
      const std::string text = base.substr(0, at) + removed + base.substr(at);
      EXPECT_EQ(Placed(Pairs{{"58", text}}).find("Text")->values[0], Scalar::utf8(base)) << at;
      EXPECT_TRUE(reads_as_null(codec, text)) << at;
    }
  }
  const std::string tabbed = base.substr(0, 11) + "\t" + base.substr(11);
  EXPECT_EQ(Placed(Pairs{{"58", tabbed}}).find("Text")->values[0], Scalar::utf8(tabbed));
  EXPECT_FALSE(reads_as_null(codec, tabbed));
  EXPECT_TRUE(states_nothing(std::string(19, '\x02')));
}

TEST(NumericGroupTest, OccurrencesByDelimiter) {
  struct Case {
    Pairs pairs;
    std::vector<std::vector<std::string>> rows;  // (448, 447) of each row
  };
  const std::vector<Case> cases = {
      {{{"453", "2"}, {"448", "A"}, {"447", "D"}, {"448", "B"}, {"447", "D"}, {"55", "X"}}, {{"A", "D"}, {"B", "D"}}},
      {{{"453", "1"}, {"447", "D"}, {"448", "A"}}, {{"", "D"}, {"A", ""}}},
      {{{"453", "2"}, {"448", "A"}, {"448", "B"}}, {{"A", ""}, {"B", ""}}},
      {{{"453", "1"}, {"448", "A"}, {"447", "D"}, {"447", "P"}}, {{"A", "P"}}},
      {{{"453", "1"}, {"448", "A"}, {"447", ""}, {"447", "null"}, {"452", "2"}}, {{"A", ""}}},
      {{{"453", "0"}}, {}},
  };
  codec::CodecSettings codec = settings_of(dictionary());
  codec.null_values = {"null"};
  for (const Case& c : cases) {
    auto message = build_of(c.pairs, codec);
    ASSERT_TRUE(message.ok()) << message.error().display();
    const auto group = message.value().get_by_name("Parties");
    ASSERT_TRUE(group.has_value()) << ::testing::PrintToString(c.pairs);
    ASSERT_NE(group->items(), nullptr);
    std::vector<std::vector<std::string>> rows;
    for (const Scalar& row : *group->items()) {
      std::vector<std::string> texts;
      for (std::size_t at : {0u, 1u}) {
        const auto text = (*row.items())[at].as_text();
        texts.emplace_back(text ? std::string(*text) : "");
      }
      rows.push_back(texts);
    }
    EXPECT_EQ(rows, c.rows) << ::testing::PrintToString(c.pairs);
  }
  // The read ends at 55, which lands at the root.
  FixMsg message = built(cases[0].pairs);
  EXPECT_EQ(message.get_by_tag(55), Scalar::utf8("X"));
}

TEST(NumericGroupTest, NestedCountersReadIntoTheirOccurrence) {
  FixMsg message = built({{"35", "D"}, {"453", "2"}, {"448", "P1"}, {"802", "2"}, {"523", "S1"}, {"803", "1"},
                          {"523", "S2"}, {"803", "2"}, {"448", "P2"}, {"802", "1"}, {"523", "S3"}, {"803", "3"},
                          {"55", "X"}});
  const auto group = message.get_by_name("Parties");
  ASSERT_TRUE(group.has_value());
  ASSERT_EQ(group->items()->size(), 2u);
  const auto subs = [&](std::size_t row) { return (*(*group->items())[row].items())[3]; };
  ASSERT_NE(subs(0).items(), nullptr);
  ASSERT_EQ(subs(0).items()->size(), 2u);
  EXPECT_EQ((*(*subs(0).items())[1].items())[0], Scalar::utf8("S2"));
  ASSERT_EQ(subs(1).items()->size(), 1u);
  EXPECT_EQ((*(*subs(1).items())[0].items())[1], Scalar::utf8("3"));
  EXPECT_EQ(message.get_by_tag(55), Scalar::utf8("X"));
  EXPECT_TRUE(message.anomalies.empty());
}

TEST(BuildMessageTest, BeginStringFromTheVersion) {
  struct Case {
    Pairs pairs;
    std::optional<Version> line;
    std::string beginstring;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, "FIX.4.4"},
      {{{"1128", "7"}}, std::nullopt, "FIX.5"},
      {{{"1128", "9"}}, std::nullopt, "FIX.5.0.2"},
      {{{"1128", "FIX50SP2"}}, std::nullopt, "FIX.5.0.2"},
      {{}, Version{3, 0, 0}, "FIX.3"},
      {{{"8", "FIXT.1.1"}}, std::nullopt, "FIXT.1.1"},
  };
  for (const Case& c : cases) {
    LineContext line;
    line.version = c.line;
    auto message = build_of(c.pairs, settings_of(dictionary()), line);
    ASSERT_TRUE(message.ok()) << message.error().display();
    EXPECT_EQ(message.value().header->beginstring.view(), c.beginstring);
  }
  EXPECT_FALSE(frame_version(frame_of({{"8", "FIXT.1.1"}}).pairs).has_value());
}

// The settle order: header fields by their rank, then the body as it
// arrived. Each frame is read short (the in-place sort) and padded past 64
// fields with body tags (the library's sort): both hold the same order.
TEST(BuildMessageTest, HeaderRanksOrderTheRow) {
  const auto fresh = std::make_shared<const FixRegistry>(FixRegistry::fresh());
  const auto names = [](const FixMsg& message) {
    std::vector<std::string> out;
    for (const tessmar::Field& child : message.root.dtype().children()) out.emplace_back(child.name());
    return out;
  };
  struct Case {
    Pairs pairs;
    std::vector<std::string> order;
  } cases[] = {
      {{{"35", "D"}, {"55", "X"}, {"57", "Q"}, {"142", "L"}, {"115", "B"}, {"50", "S"}}, {"115", "50", "142", "57", "55"}},
      // Body fields keep their arrival order around header fields stated late.
      {{{"35", "D"}, {"7001", "t"}, {"143", "R"}, {"55", "X"}, {"128", "C"}, {"1", "a"}}, {"128", "143", "7001", "55", "1"}},
      // A header field stated twice keeps its first place.
      {{{"35", "D"}, {"57", "Q"}, {"55", "X"}, {"57", "P"}, {"50", "S"}}, {"50", "57", "55"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order.front());
    EXPECT_EQ(names(built(c.pairs, fresh)), c.order);
    Pairs padded = c.pairs;
    std::vector<std::string> padded_order = c.order;
    for (int tag = 5001; tag <= 5070; ++tag) {
      padded.emplace_back(std::to_string(tag), "v");
      padded_order.push_back(std::to_string(tag));
    }
    EXPECT_EQ(names(built(padded, fresh)), padded_order);
  }
}

TEST(BuildMessageTest, NullSpellingsTypeAndOrder) {
  codec::CodecSettings codec = settings_of(dictionary());
  codec.null_values = {"null"};
  // The frame borrows its pairs' texts: they outlive it.
  const Pairs stated = {{"57", "t"}, {"58", " NULL "}, {"50", "s"}, {"1128", "6"}, {"55", "X"}};
  DecodedFrame frame = frame_of(stated);
  auto message = build_message(codec, frame);
  ASSERT_TRUE(message.ok()) << message.error().display();
  // No MsgType stated or sniffed.
  EXPECT_EQ(message.value().root.name(), "unknown");
  std::vector<std::string> names;
  for (const tessmar::Field& child : message.value().root.dtype().children()) names.emplace_back(child.name());
  EXPECT_EQ(names, (std::vector<std::string>{"ApplVerID", "SenderSubID", "TargetSubID", "Symbol"}));
  EXPECT_FALSE(message.value().get_by_tag(58).has_value());
}

TEST(BuildMessageTest, CountersAgreeWithTheirGroups) {
  struct Case {
    std::string stated;
    std::optional<std::string> anomaly;
  };
  const std::vector<Case> cases = {
      {"3", "NoPartyIDs: states 3, the group holds 2"},
      {"-1", "NoPartyIDs: states -1, the group holds 2"},
      {"2", std::nullopt},
  };
  for (const Case& c : cases) {
    FixMsg message = built({{"35", "D"}, {"453", c.stated}, {"448", "A"}, {"448", "B"}});
    const std::vector<std::string> anomalies = anomaly_texts(message);
    if (c.anomaly) {
      EXPECT_EQ(anomalies, (std::vector<std::string>{*c.anomaly}));
    } else {
      EXPECT_TRUE(anomalies.empty()) << ::testing::PrintToString(anomalies);
    }
    EXPECT_EQ(message.get_by_tag(453), Scalar::i32(2)) << c.stated;
  }
  // A counter stated more than once gives way to the one count its group holds.
  FixMsg repeated = built({{"35", "D"}, {"453", "2"}, {"453", "2"}, {"448", "A"}});
  EXPECT_EQ(anomaly_texts(repeated), (std::vector<std::string>{"NoPartyIDs: stated 2 times, the group holds 1"}));
  EXPECT_EQ(repeated.get_by_tag(453), Scalar::i32(1));
}

TEST(BuildMessageTest, LineFacts) {
  // The conversation the message states against its line's.
  LineContext line;
  line.conversation = "X";
  auto message = build_of({{"35", "D"}, {"65067", "Y"}}, settings_of(dictionary()), line);
  ASSERT_TRUE(message.ok()) << message.error().display();
  EXPECT_EQ(anomaly_texts(message.value()), (std::vector<std::string>{"conversationid: states Y where its line names X"}));

  // A registry without the originator's field refuses a line that names one.
  auto bare = std::make_shared<const FixRegistry>();
  line = {};
  line.originator = "plugin";
  message = build_of({{"35", "D"}}, settings_of(bare), line);
  ASSERT_FALSE(message.ok());
  EXPECT_EQ(message.error().display(), absent_crate_field_error(65066).display());
  EXPECT_NE(message.error().display().find("FIX crate field"), std::string::npos);
  EXPECT_TRUE(build_of({{"35", "D"}}, settings_of(bare)).ok());

  // A capture of a tag the frame stated leaves the frame's value.
  line = {};
  line.captures.push_back({*dictionary()->field_by_tag(55), Scalar::utf8("captured"), 55});
  message = build_of({{"35", "D"}, {"55", "stated"}}, settings_of(dictionary()), line);
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message.value().get_by_tag(55), Scalar::utf8("stated"));
  message = build_of({{"35", "D"}}, settings_of(dictionary()), line);
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message.value().get_by_tag(55), Scalar::utf8("captured"));
}

TEST(BuildMessageTest, DottedNamesComposeTheirTag) {
  const std::string a = "20240301-10:15:00";
  FixMsg disagree = built({{"35", "D"}, {"A.TransactTime", a}, {"B.TransactTime", "20240301-10:16:00"}});
  EXPECT_FALSE(disagree.canonical_value_by_tag(60).has_value());
  FixMsg agree = built({{"35", "D"}, {"A.TransactTime", a}, {"B.TransactTime", a}});
  const auto transact = agree.canonical_value_by_tag(60);
  ASSERT_TRUE(transact.has_value());
  EXPECT_EQ(transact->kind(), ScalarKind::DateTime64);
}

TEST(BuildMessageTest, ClockFailureFailsTheBuild) {
  auto message = build_of({{"35", "D"}, {"52", "yesterday"}}, settings_of(dictionary()));
  ASSERT_FALSE(message.ok());
  EXPECT_NE(message.error().display().find("$.sendingtime"), std::string::npos) << message.error().display();
}

TEST(BuildMessageTest, BytesRoundTripThroughTheWire) {
  const std::string frame = "8=FIX.4.4\x01" "35=D\x01" "49=A\x01" "56=B\x01" "34=7\x01" "55=XYZ\x01" "44=10.5\x01"
                            "453=2\x01" "448=P1\x01" "452=3\x01" "448=P2\x01" "452=1\x01" "58=hi\x01";
  const codec::CodecSettings codec = settings_of(dictionary());
  auto first = build_message_of_bytes(codec, frame);
  ASSERT_TRUE(first.ok()) << first.error().display();
  const std::string wire = first.value().into_bytes();
  auto second = build_message_of_bytes(codec, wire);
  ASSERT_TRUE(second.ok()) << second.error().display();
  EXPECT_EQ(second.value().into_bytes(), wire);
  EXPECT_NE(wire.find("55=XYZ\x01"), std::string::npos) << wire;
  EXPECT_NE(wire.find("448=P1\x01"), std::string::npos) << wire;
}


// What a message emits builds into a message that emits the same bytes, over
// both dictionaries; `holds` must appear in the emission.
// Builds `stated`, checks that its text form equals its wire form and that
// the wire form builds into a message that emits the same wire again; the
// wire form is left in `wire`.
// Where `settled`, the first reading is already in the form a reading of
// its emission settles, and the second reading holds the same message.
void expect_fixed_point(const codec::CodecSettings& codec, const std::string& stated, std::string& wire,
                        bool settled = false) {
  auto first = build_message_of_bytes(codec, stated, '|');
  ASSERT_TRUE(first.ok()) << first.error().display();
  wire = first.value().into_bytes('|');
  auto text = first.value().into_text(U'|');
  ASSERT_TRUE(text.ok()) << text.error().display();
  EXPECT_EQ(text.value(), wire);
  auto second = build_message_of_bytes(codec, wire, '|');
  ASSERT_TRUE(second.ok()) << second.error().display();
  EXPECT_EQ(second.value().into_bytes('|'), wire);
  if (settled) EXPECT_EQ(second.value().digest(), first.value().digest()) << "the second reading holds another message";
}

TEST(BuildMessageTest, EmissionIsAFixedPoint) {
  struct Case {
    std::string frame;
    std::string holds;
    /// What the fresh dictionary's emission holds instead, when it differs.
    std::string fresh_holds = {};
    /// Whether the second reading holds the message the first holds.
    bool settled = false;
  } cases[] = {
      // A typed header or lifted tag stated twice keeps both statements.
      {"35=D|49=A|49=B|56=T", "49=A|49=B|"},
      {"35=D|44=1|44=2", "44=1|44=2|"},
      {"35=D|34=1|34=2", "34=1|34=2|"},
      // ... and one statement fills the slot, also as the digits a
      // dictionary that types no tag 34 leaves it in.
      {"35=D|34=2", "35=D|34=2|"},
      {"35=D|34=02|55=X", "35=D|34=2|55=X|"},
      {"35=D|8=FIX.4.4|8=FIX.4.2", "8=FIX.4.4|8=FIX.4.2|"},
      // A BeginString whose value states nothing is none.
      {"8=\x02|35=D|55=X", "8=FIX.4.4|35=D|55=X|"},
      // ... also where the row is laid out again for its message type.
      {"8=FIX.4.4|8=72|35=8|453=x", "8=FIX.4.4|8=72|"},
      // One value stated by position still fills the slot (44=3 where Price
      // is known).
      {"35=D|Price[2]=3|55=X", "=3|"},
      // A dotted clock in a group composes its tag at the root.
      {"35=D|Parties[0].A.TransactTime=20240102-10:00:00|Parties[0].PartyID=P", "60=20240102-10:00:00|"},
      {"35=D|Foo[0].A.SendingTime=20240102-10:00:00", "52=20240102-10:00:00|"},
      // Groups stated by name, with and without a dictionary group.
      {"35=D|Parties[0].PartyID=A|55=X|Parties[1].PartyID=B", "|55=X|"},
      {"35=D|Foo[0].Bar=1|Foo[1].Bar=2", "foo[0].bar=1|foo[1].bar=2|"},
      // A member the dictionary's group does not list keeps its occurrence:
      // the group goes out under path keys, not its counter.
      {"35=D|453=2|Parties[0].PartyID=A|Parties[0].Foo=1|Parties[1].PartyID=B", "[0].foo=1|"},
      // Path keys go out member by member, so the second reading meets the
      // members in the order the first held them.
      {"35=D|Parties[0].Foo=1|Parties[1].PartyID=B|Parties[1].Foo=2", "Parties[0].foo=1|Parties[1].foo=2|Parties[1].448=B|",
       "parties[0].foo=1|parties[1].foo=2|parties[1].partyid=B|"},
      // A group stated only by index, or only by its counter, keeps its
      // empty occurrences.
      {"35=D|Parties[1]=x|55=X", "453=2|", "parties=x|"},
      {"35=D|453=2|55=X", "453=2|"},
      // An unknown name that folds to a tag keeps its spelling.
      {"35=D|Parties[0].PartyID=P|Parties[0].Foo=1|-453=2", "-453=2|"},
      // ... and one whose folded name, white space trimmed, reads as a tag.
      {"35=D|-\r\r56=B|55=X", "35=D|-\r\r56=B|55=X|", "35=D|-\r\r56=B|55=X|"},
      // A path key under a definition that opens no group names a group of
      // its own, beside the definition's field; BeginString's too.
      {"35=D|8[0].A=20|55=X", "8[0].a=20|"},
      {"8=FIX.4.2|35=D|BeginString[0].A=20", "beginstring[0].a=20|"},
      {"35=D|Symbol[0].A=20|55=X", "35=D|symbol[0].a=20|55=X|"},
      // ... which leaves BeginString its place at the head of the header,
      // stated or not, the group named by its tag or by its name.
      {"35=D|8[0].A=1", "8=FIX.4.4|35=D|8[0].a=1|"},
      {"35=D|49=S|8[0].A=1|8=FIX.4.2|56=T", "8=FIX.4.2|35=D|49=S|56=T|8[0].a=1|"},
      {"35=D|49=S|BeginString[0].A=1|8=FIX.4.2|56=T", "8=FIX.4.2|35=D|49=S|56=T|beginstring[0].a=1|"},
      // ... also where the dictionary knows neither and BeginString is
      // stated under the group's own name, before or after it.
      {"8[0].A=1|08=002|35=D", "8=002|35=D|8[0].a=1|"},
      {"8=002|8[0].A=1|35=D", "8=002|35=D|8[0].a=1|"},
      // A nested member stated twice in one occurrence is repeated in the
      // group's other occurrences too, one stated by index alone among them.
      {"35=D|Parties[0].PartySubIDs[0]=1|Parties[1].PartySubIDs[0].803=1|Parties[1].PartySubIDs[0].803=2",
       "PartySubIDs[0].803=1|Parties[1].PartySubIDs[0].803=2|", "partysubids[0].803=1|parties[1].partysubids[0].803=2|"},
      {"35=D|Parties[0].PartySubIDs[0].523=A|Parties[1].PartySubIDs[0].523=B|Parties[1].PartySubIDs[0].523=C",
       "523=A|Parties[1].PartySubIDs[0].523=B|Parties[1].PartySubIDs[0].523=C|",
       "523=A|parties[1].partysubids[0].523=B|parties[1].partysubids[0].523=C|"},
      // A key whose folded form names a definition is that definition, a
      // null beside it or not.
      {"35=D|44=]|Pri-ce=C|55=X", "35=D|55=X|", "35=D|price=C|55=X|"},
      {"35=D|Pri-ce=1.5|55=X", "35=D|44=1.5|55=X|", "35=D|price=1.5|55=X|"},
      // White space before an index is no part of the name.
      {"35=D|Parties\n[0]=AA|55=X", "453=1|55=X|", "parties=AA|55=X|"},
      // A counter stated twice beside its group.
      {"35=D|453=2|453=2|448=A", "453="},
      // A member without a tag, or one the counted reading would place
      // elsewhere, sends the group out under path keys: at the top, nested,
      // out of the group's column order, after a nested group, or where the
      // pair after the group is one of its members.
      {"8=FIX.4.4|35=D|453=1|Parties[0].A.Foo=1|448=P", "[0].a.foo=1|448=P|"},
      {"35=D|Parties[0].PartySubIDs[0].A.Foo=1|Parties[0].PartyID=P", "Parties[0].PartySubIDs[0].a.foo=1|",
       "parties[0].partysubids[0].a.foo=1|"},
      {"35=D|Parties[0].PartyRole=1|Parties[0].PartyID=P", "Parties[0].452=1|", "parties[0].partyrole=1|"},
      {"35=D|Parties[0].PartySubIDs[0].523=x|Parties[0].PartyID=P", "Parties[0].PartySubIDs[0].523=x|",
       "parties[0].partysubids[0].523=x|"},
      {"35=D|453=1|448=P|802=1|523=x|448=Q", "523=x|448=Q|", "448=Q|"},
      // A nested group reached at the root by a dotted name keeps a member
      // under path keys inside it, under the name a root reading gives it;
      // counted, it stays counted.
      {"35=D|Parties.PartySubIDs[0].803[0].PartyID=A", "35=D|partysubids[0].PartySubIDType[0].448=A|", "35=D|"},
      {"35=D|Parties.PartySubIDs[0].Foo[0].A=1", "35=D|partysubids[0].foo[0].a=1|", "35=D|"},
      {"35=D|Parties.PartySubIDs[0].523=x|Parties.PartySubIDs[1].Foo[0].A=1",
       "35=D|partysubids[0].523=x|partysubids[1].foo[0].a=1|", "35=D|"},
      {"35=D|Parties.PartySubIDs[0].523=x", "35=D|802=1|523=x|", "35=D|"},
      // A root pair after a counted group keeps the group's counted form, and
      // so the order its counter read: by tag when the reading ended with the
      // last occurrence, by name when the nested group the last occurrence
      // ends with would take its tag; a repeated root tag names its first
      // value only.
      {"8=FIX.4.4|9=81|35=D|453=2|448=P1|802=2|523=S1|803=1|523=S2|803=2|448=A02=1|523=S3|803=3|55=X|10=001|",
       "453=2|448=P1|802=2|523=S1|803=1|523=S2|803=2|448=A02=1|523=S3|803=3|55=X|", "523=S1|523=S2|523=S3|"},
      {"35=D|453=2|448=P2|448=P1|802=1|523=S1|PartySubID=S3|803=3|55=X",
       "453=2|448=P2|448=P1|802=1|523=S1|PartySubID=S3|803=3|55=X|", "partysubid=S3|803=3|55=X|"},
      {"35=D|453=1|448=P|802=1|523=S1|PartySubIDType=7|523=S3", "802=1|523=S1|PartySubIDType=7|523=S3|",
       "523=S3|partysubidtype=7|"},
      {"35=D|453=1|448=P|802=1|523=S1|PartySubID=S3|523=S4", "802=1|523=S1|PartySubID=S3|523=S4|",
       "523=S4|partysubid=S3|"},
      // A member stated twice in one occurrence goes out twice under its
      // path, and an occurrence stating it once keeps its value beside.
      {"35=D|Parties[0].PartyID=C|Parties[1].PartyID=A|Parties[1].PartyID=B",
       "Parties[0].448=A|Parties[0].448=B|Parties[1].448=C|",
       "parties[0].partyid=A|parties[0].partyid=B|parties[1].partyid=C|"},
      // An occurrence of nulls only, its delimiter's value control
      // characters alone or a refused member, makes no row, nested or not.
      {"35=D|453=2|448=A|448=\x02|55=X", "453=1|448=A|55=X|", "453=2|448=A|55=X|"},
      {"35=D|453=2|452=x|448=A|55=X", "453=1|448=A|55=X|", "453=2|452=x|448=A|55=X|"},
      {"35=D|453=1|448=A|802=2|523=\x02|523=B|55=X", "453=1|448=A|802=1|523=B|55=X|", "802=2|523=B|55=X|"},
      // An occurrence holding only a nested group of null occurrences that
      // has no counter goes out as a key by index at the last of them, so
      // the group goes out under path keys; the key bound drops the last
      // pair.
      {std::string("35=D|Parties[1].PartyID=X|Parties[0].4_\0\0\0\0\0\0\0ce[2]=3|x[+1]=a|#x[1]=b|"
                   "Parties[70000].PartyID=Z|", 95),
       "Parties[1].448=X|", "parties[1].partyid=X|"},
      {"35=D|Parties[1].PartyID=X|Parties[0].Sub[2]=3|55=Y", "Parties[0].448=X|Parties[1].sub[2]=3|55=Y|",
       "parties[0].partyid=X|parties[1].sub[2]=3|55=Y|"},
      // A path-keyed group carries a nested group stated only by its count.
      {"35=D|Parties[0].PartySubIDs[1]=x|Parties[0].Foo=1|Parties[0].PartyID=P",
       "Parties[0].PartySubIDs[1]=2|Parties[0].foo=1|Parties[0].448=P|", "parties[0].foo=1|"},
      {"35=D|453=1|448=A|802=2|55=X", "453=1|448=A|802=", "55=X|"},
      {"35=D|Parties[0].PartySubIDs[0]=x|55=X", "Parties[0].PartySubIDs[0]=1|55=X|", "parties[0].partysubids[0]=1|55=X|"},
      // ... and so does one without a counter, beside the occurrence's other
      // members, in a dictionary group or not.
      {"35=D|Parties[0].PartyID=A|Parties[0].Foo=1|Parties[0].Sub[1]=x", "Parties[0].foo=1|Parties[0].sub[1]=2|",
       "parties[0].foo=1|parties[0].sub[1]=2|", true},
      {"35=D|Parties[0].PartyID=A|Parties[0].Sub[1]=x", "Parties[0].448=A|Parties[0].sub[1]=2|",
       "parties[0].partyid=A|parties[0].sub[1]=2|", true},
      {"35=D|Foo[0].Bar=1|Foo[0].Sub[1]=x", "foo[0].bar=1|foo[0].sub[1]=2|", "", true},
      // ... and one counted as none, under its counter's tag: read by its
      // counter, stated by path, beside occurrences stated by index, or
      // where only it tells two occurrences apart.
      {"35=D|453=1|448=A|802=2|Parties[0].Foo=1", "Parties[0].448=A|Parties[0].802=0|Parties[0].foo=1|",
       "453=1|448=A|802=2|parties[0].foo=1|", true},
      {"35=D|453=2|448=A|802=0|448=B|452=1|Parties[0].PartyRole=2", "Parties[0].802=0|Parties[0].452=2|Parties[1].452=1|",
       "453=2|448=A|448=B|802=0|452=1|parties[0].partyrole=2|", true},
      {"35=D|453=2|448=A|802=0|453=1|452=3|448=B|447=D", "Parties[0].802=0|Parties[1].447=D|Parties[2].452=3|",
       "453=2|453=1|448=A|448=B|802=0|452=3|447=D|"},
      {"35=D|Parties[0].PartyID=A|Parties[0].Foo=1|Parties[0].802=0", "Parties[0].foo=1|Parties[0].802=0|",
       "parties[0].foo=1|parties[0].802=0|", true},
      {"35=D|Parties[0].PartyID=A|Parties[0].Foo=1|Parties[0].802=00|Parties[0].PartySubIDs[0].523=x",
       "Parties[0].foo=1|Parties[0].PartySubIDs[0].523=x|", "parties[0].802=00|parties[0].partysubids[0].523=x|", true},
      {"35=D|Parties[0].PartyID=A|Parties[0].802=0|Parties[1].PartyID=A|Parties[1].Foo=1",
       "Parties[0].448=A|Parties[1].448=A|Parties[0].802=0|Parties[1].foo=1|",
       "parties[0].partyid=A|parties[1].partyid=A|parties[0].802=0|parties[1].foo=1|", true},
      // Past ten occurrences, path keys read back in occurrence order.
      {[] {
         std::string frame = "35=D";
         for (int i = 11; i >= 0; --i) frame += "|Parties[" + std::to_string(i) + "].Foo=f" + std::string(1, char('a' + i));
         return frame;
       }(),
       "Parties[9].foo=fj|Parties[10].foo=fk|Parties[11].foo=fl|", "parties[9].foo=fj|parties[10].foo=fk|parties[11].foo=fl|"},
      // A key by index reaches the occurrences read by the counter, nested
      // ones too, which then settle by their keys like the others.
      {"35=D|453=1|448=P|802=2|523=S3|523=S2|Parties[0].Foo=f",
       "Parties[0].PartySubIDs[0].523=S2|Parties[0].PartySubIDs[1].523=S3|", "802=2|523=S3|523=S2|"},
      {"35=D|453=2|448=P|802=1|523=x|448=R|Parties[0].PartySubIDs[0].Foo=1|Parties[1].Foo=2",
       "Parties[0].448=P|Parties[1].448=R|Parties[0].PartySubIDs[0].523=x|Parties[0].PartySubIDs[0].foo=1|Parties[1].foo=2|",
       "448=R|"},
      // A counted group that goes out under path keys goes out in the order
      // a reading by path keys settles it, nested groups each on their own.
      {"35=D|453=2|448=P1|453=3|452=3|448=P2|447=D", "Parties[0].448=P1|Parties[1].448=P2|Parties[1].447=D|Parties[2].452=3|",
       "453=2|453=3|448=P1|448=P2|452=3|447=D|"},
      // A nested group keeps the members each occurrence stated, whichever
      // occurrence stated fewer first.
      {"35=D|Parties[0].PartySubIDs[0].803=1|Parties[0].PartyID=A|Parties[1].PartyID=B|Parties[1].PartySubIDs[0].523=S|"
       "Parties[1].PartySubIDs[0].803=2",
       "Parties[1].PartySubIDs[0].803=2|Parties[1].PartySubIDs[0].523=S|",
       "parties[1].partysubids[0].803=2|parties[1].partysubids[0].523=S|"},
      // ... and where another occurrence states that nested group by index
      // alone, its members go out in the order a second reading settles.
      {"35=D|Parties[0].PartySubIDs[0].X=1|Parties[0].PartySubIDs[0].803=2|Parties[1].PartySubIDs[0]=2",
       "Parties[0].PartySubIDs[0]=1|Parties[1].PartySubIDs[0].803=2|Parties[1].PartySubIDs[0].x=1|",
       "parties[0].partysubids[0]=1|parties[1].partysubids[0].x=1|parties[1].partysubids[0].803=2|", true},
      // A field composed from a dotted name goes before a trailer stated as
      // content, where a reading of the emission places it.
      {"35=D|453=2|10=1|10=2|A.PartyID=Z", "453=2|PartyID=Z|10=1|10=2|", "453=2|10=1|10=2|"},
      // Occurrences whose settled order moves with the member union it
      // yields go out with each occurrence's members in name order.
      {"35=D|Parties[0].PartySubIDs[0].803=1|Parties[0].PartyID=A|Parties[1].PartyID=B|Parties[3].PartySubIDs[0].523=S",
       "Parties[0].448=A|Parties[1].448=B|Parties[0].PartySubIDs[0].803=1|Parties[2].PartySubIDs[0].523=S|",
       "parties[0].partyid=A|parties[1].partyid=B|parties[0].partysubids[0].803=1|parties[2].partysubids[0].523=S|"},
      // ... and where that settled form reads back counted, it goes out
      // counted in that form, as a second reading would.
      {"35=D|Parties[0].PartySubIDs[0].803=1|Parties[0].PartyID=A|Parties[1].PartyID=B", "453=2|448=A|802=1|803=1|448=B|",
       "parties[0].partyid=A|parties[1].partyid=B|"},
      // A null under one spelling of a field holds it for no spelling: a
      // value under another lands in the field, a null under another
      // displaces no value.
      {"35=D|ClientName=\xe7|NameB=b8", "20001=b8|", "nameb=b8|"},
      {"35=D|NameB=b8|ClientName=\xe7", "20001=b8|", "nameb=b8|"},
      {"35=D|NameA=b8|NameB=\xe7|ClientName=\xe7", "20001=b8|", "namea=b8|"},
      {"35=D|ClientName=a|NameB=\xe7|NameB=b", "20001=a|nameb=b|", "nameb=b|"},
      // A key that folds to a name the dictionary reaches is that name, at
      // the root and as a group; where the dictionary knows neither, both
      // spellings are one unknown name.
      {"35=D|Pri-ce=C|44=3", "35=D|44=3|", "44=3|price=C|"},
      {"35=D|Pa-rties[0].PartyID=C|Parties[1].PartyID=B", "453=2|448=B|448=C|", "parties[1].partyid=C|"},
      // A trailer stated as content of a tag the dictionary does not know
      // goes after a clock composed from a dotted name.
      {"35=D|B.TransactTime=20240301-10:15:00|10=100|10=242", "60=20240301-10:15:00|10=100|10=242|"},
      // A name that folding made out of a key that was no indexed key goes
      // out so that it reads back as that name.
      {"35=D|Part[0].Sub[ 08].523=x|Foo[ +1]=y", "part[0].sub[ 08].523=x|foo[ +1]=y|"},
      // Two equal occurrences of a counted group that must go out by path
      // read back as one, and so are counted as one.
      {"35=D|453=3|448=B|448=B|448=C|Parties[2].PartyRole=x", "453=2|448=B|448=C|", "448=B|448=B|448=C|"},
      // An occurrence holding only a nested count of none goes out as that
      // count under its path, so the group goes out under path keys; a null
      // nested item beside an occurrence is not counted.
      {std::string("8=FIX.4.4|3==D|453=2|448=P2|448=FIX.4.4|8=72|35=8|49=A|56=B|37\0\0\0|453=P1|802=1|", 79),
       "3==D|Parties[0].448=FIX.4.4|Parties[1].448=P2|Parties[2].802=0|", "453=P1|448=P2|448=FIX.4.4|802=1|"},
      {std::string("\0\0\0|X.4.\xc3" "35=D|453=3|452=x|448iA|802=2|523=\x12|523\0\xc3" "35=D|453=3|452=x|448iA|802=2|"
                   "523=\x12|523=B|44\x18=\x02|55=X|", 101),
       "Parties[0].PartySubIDs[0].523=B|Parties[1].802=0|", "802=2|802=2|523=B|"},
  };
  for (const bool fresh : {false, true}) {
    const codec::CodecSettings codec =
        settings_of(fresh ? std::make_shared<const FixRegistry>(FixRegistry::fresh()) : dictionary());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.frame + (fresh ? " (fresh)" : ""));
      std::string wire;
      expect_fixed_point(codec, c.frame, wire, c.settled);
      EXPECT_NE(wire.find(fresh && !c.fresh_holds.empty() ? c.fresh_holds : c.holds), std::string::npos) << wire;
    }
  }
  // A value that types to a null spelling once typing has cleaned it (NUL
  // bytes, other control characters, bytes that are no UTF-8) is none, as
  // its emission would be, in a counted group too.
  {
    codec::CodecSettings nulls = settings_of(dictionary());
    nulls.null_values = {"null"};
    std::string wire;
    expect_fixed_point(nulls, std::string("35=D|99999= null\0|453=1|448=A|452= NULL\0|55=X", 45), wire);
    EXPECT_NE(wire.find("35=D|453=1|448=A|55=X|"), std::string::npos) << wire;
    expect_fixed_point(nulls, std::string("35=D|5= \x96null\0|453=1|448=A|452=\x7fNULL\x96|55=X", 42), wire);
    EXPECT_NE(wire.find("35=D|453=1|448=A|55=X|"), std::string::npos) << wire;
  }
  // As text, a control character refuses the frame under path keys too.
  auto tabbed = build_message_of_bytes(settings_of(dictionary()), "35=D|Parties[0].A.Foo=a\tb|448=P", '|');
  ASSERT_TRUE(tabbed.ok()) << tabbed.error().display();
  EXPECT_NE(tabbed.value().into_bytes('|').find("Parties[0].a.foo=a\tb|"), std::string::npos);
  auto refused = tabbed.value().into_text(U'|');
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "invalid record value at a.foo: expected a printable value, got a control byte");
}

// Generated frames: one counted group (nested counters in its occurrences,
// each occurrence opened by its delimiter, some values control characters
// alone or refused by their type) among root pairs, some of them tags the
// group or its nested group lists, stated by tag or by name, before or after
// it: every emission builds again into a message that emits it.
TEST(BuildMessageTest, EmissionIsAFixedPointOverGeneratedFrames) {
  std::mt19937 random(20261231);
  const auto pick = [&](std::initializer_list<const char*> choices) {
    return std::string(*(choices.begin() + std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)));
  };
  const auto upto = [&](int most) { return std::uniform_int_distribution<int>(0, most)(random); };
  const auto counted_group = [&] {
    const int occurrences = upto(3);
    std::string out = "453=" + std::to_string(upto(1) == 0 ? occurrences : upto(3)) + "|";
    for (int o = 0; o < occurrences; ++o) {
      out += "448=" + pick({"A", "B", "P1", "P2", "A02=1", "\x02"}) + "|";
      if (upto(2) == 0) out += "447=D|";
      if (upto(2) == 0) out += "452=" + pick({"0", "1", "2", "x"}) + "|";
      if (upto(1) == 0) {
        const int subs = upto(2);
        out += "802=" + std::to_string(subs) + "|";
        for (int sub = 0; sub < subs; ++sub) {
          out += "523=" + pick({"S1", "S2", "S3", "\x01\x02"}) + "|";
          if (upto(1) == 0) out += "803=" + std::to_string(upto(3)) + "|";
        }
      }
    }
    return out;
  };
  const auto frame = [&] {
    std::string out = "35=D|";
    bool counted = false;
    for (int piece = upto(6); piece >= 0; --piece) {
      switch (upto(3)) {
        case 0:
          if (!counted) {
            counted = true;
            out += counted_group();
            break;
          }
          [[fallthrough]];
        case 1:
          out += pick({"55=X", "523=R", "803=2", "448=R", "447=D", "452=1", "802=1", "44=1.5", "99999=u"}) + "|";
          break;
        default:
          out += pick({"PartySubID=N", "PartySubIDType=4", "Symbol=Y", "PartyID=Q", "PartyRole=3"}) + "|";
          break;
      }
    }
    return out;
  };
  for (const bool fresh : {false, true}) {
    const codec::CodecSettings codec =
        settings_of(fresh ? std::make_shared<const FixRegistry>(FixRegistry::fresh()) : dictionary());
    for (int round = 0; round < 1500 && !HasFailure(); ++round) {
      const std::string stated = frame();
      SCOPED_TRACE(stated + (fresh ? " (fresh)" : ""));
      std::string wire;
      expect_fixed_point(codec, stated, wire);
    }
  }
}

TEST(BuildMessageTest, RepeatedTypedTagsStayContent) {
  FixMsg message = built({{"35", "D"}, {"49", "A"}, {"49", "B"}, {"44", "1"}, {"44", "2"}, {"56", "T"}});
  EXPECT_FALSE(message.header->sendercompid.has_value());
  EXPECT_FALSE(message.lifted->price.has_value());
  EXPECT_EQ(message.header->targetcompid, SmallString("T"));
  const auto sender = message.row_value_at(*msg::find_tag(message.tag_index, 49));
  ASSERT_TRUE(sender && sender->items() != nullptr);
  EXPECT_EQ(sender->items()->size(), 2u);

  // A dotted clock that will not type refuses the build, in a group as at the root.
  auto refused = build_of({{"35", "D"}, {"Parties[0].A.TransactTime", "junk"}}, settings_of(dictionary()));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("$.transacttime"), std::string::npos) << refused.error().display();
}

}  // namespace
}  // namespace tessmar::fix::build
