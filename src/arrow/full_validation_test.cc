#include "arrow/full_validation.h"

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "parallel/testing_capacity.h"

namespace tessmar::arrow_records {
namespace {

template <class Offset>
std::shared_ptr<arrow::Array> strings(std::vector<Offset> offsets, std::string data, bool large,
                                      std::shared_ptr<arrow::Buffer> validity = nullptr, std::int64_t offset = 0) {
  auto offset_buffer = arrow::Buffer::FromString(
      std::string(reinterpret_cast<const char*>(offsets.data()), offsets.size() * sizeof(Offset)));
  const auto length = static_cast<std::int64_t>(offsets.size()) - 1 - offset;
  return arrow::MakeArray(arrow::ArrayData::Make(large ? arrow::large_utf8() : arrow::utf8(), length,
                                                 {std::move(validity), offset_buffer, arrow::Buffer::FromString(data)},
                                                 validity == nullptr ? 0 : arrow::kUnknownNullCount, offset));
}

// Every case answers what the platform's own full validation answers.
TEST(FullValidationTest, AgreesWithValueByValueValidation) {
  const std::string nul_bits(1, '\x01');  // only value 0 present
  const std::vector<std::shared_ptr<arrow::Array>> cases = {
      strings<std::int32_t>({0, 1, 3, 3}, "abc", false),
      strings<std::int64_t>({0, 2, 4}, "\xC3\xA9\xC3\xA9", true),
      strings<std::int32_t>({0, 1, 2}, "\xC3\xA9", false),           // one character split between two values
      strings<std::int32_t>({0, 2, 1}, "ab", false),                 // offsets going back
      strings<std::int32_t>({0, 2}, "\xFF\xFE", false),              // not UTF-8
      strings<std::int32_t>({0, 1, 3}, "a\xFF\xFE", false,
                            arrow::Buffer::FromString(nul_bits)),    // bad bytes only in a null slot
      strings<std::int32_t>({0, 1, 2, 4}, "a\xC3\xA9", false, nullptr, 1),  // a slice
      strings<std::int32_t>({0, 1, 3}, "ab", false),                 // past the data
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(validate_full(*cases[i]).ok(), cases[i]->ValidateFull().ok()) << i;
  }
  EXPECT_FALSE(validate_full(*cases[2]).ok());
  auto batch = arrow::RecordBatch::Make(arrow::schema({arrow::field("s", arrow::utf8())}), 1, {cases[4]});
  EXPECT_EQ(validate_full(*batch).message().substr(0, 10), "Column 0: ");
}

// Text of the given values, `large` or not; rows `absent` are null.
std::shared_ptr<arrow::Array> text_of(const std::vector<std::string>& values, bool large,
                                      const std::vector<std::size_t>& absent = {}) {
  std::vector<std::int64_t> offsets{0};
  std::string data;
  for (const std::string& value : values) offsets.push_back(static_cast<std::int64_t>((data += value).size()));
  std::shared_ptr<arrow::Buffer> validity;
  if (!absent.empty()) {
    std::string bits((values.size() + 7) / 8, '\xFF');
    for (std::size_t row : absent) bits[row / 8] = static_cast<char>(bits[row / 8] & ~(1 << (row % 8)));
    validity = arrow::Buffer::FromString(bits);
  }
  if (large) return strings<std::int64_t>(std::move(offsets), std::move(data), true, validity);
  return strings<std::int32_t>(std::vector<std::int32_t>(offsets.begin(), offsets.end()), std::move(data), false,
                               validity);
}

// The check a block of rows at a time, eight bytes at a time, answers what
// the platform's value-by-value check answers, wherever a sequence falls:
// straddling an 8-byte word, split between two values, at the end of the
// data, across a 2048-row block, in a slice, behind a null.
TEST(FullValidationTest, TextAgreesWithValueByValueWhereverASequenceFalls) {
  const std::vector<std::string> sequences = {
      "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",  // valid, up to U+10FFFF
      "\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF",                      // overlong
      "\xED\xA0\x80", "\xED\xBF\xBF",                                      // surrogates
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",                              // past U+10FFFF
      "\xC3", "\xE2\x82", "\xF0\x9F\x98",                                  // truncated
      "\x80", "\xBF", "\xFE", "\xFF",                                      // no lead byte
  };
  const std::vector<std::string> filler(2046, "x");
  for (const std::string& sequence : sequences) {
    for (std::size_t lead = 0; lead < 10; ++lead) {
      const std::string value = std::string(lead, 'a') + sequence;
      const std::string head = value.substr(0, lead + 1);
      const std::string tail = value.substr(lead + 1);
      std::vector<std::string> across(filler);  // rows 2047 and 2048 share the sequence
      across.insert(across.end(), {"", head, tail + "z", "", "end"});
      std::vector<std::string> behind(across);
      behind[2047] = value;
      const std::vector<std::pair<std::shared_ptr<arrow::Array>, const char*>> cases = {
          {text_of({value}, false), "alone"},
          {text_of({"", value, "", "bc"}, true), "between empty values"},
          {text_of({head, tail}, false), "split between values"},
          {text_of(across, false), "split across blocks"},
          {text_of(behind, true), "at a block's end"},
          {text_of({"q", value + "r", "s"}, false)->Slice(1), "in a slice"},
          {text_of({"q", value + "r", "s"}, false)->Slice(2), "cut off by a slice"},
          {text_of({"ab", value, "cd"}, false, {1}), "behind a null"},
      };
      for (const auto& [array, where] : cases) {
        EXPECT_EQ(validate_full(*array).ok(), array->ValidateFull().ok())
            << where << " after " << lead << ": " << testing::PrintToString(sequence);
      }
    }
  }
}

// A batch the platform's structural check refuses is refused in its words,
// whether the columns fit the schema or not; one it passes names the column.
TEST(FullValidationTest, BatchRefusalsKeepTheStructuralWording) {
  const auto schema = arrow::schema({arrow::field("s", arrow::utf8())});
  const auto past_data = strings<std::int32_t>({0, 1, 3}, "ab", false);
  const auto not_text = strings<std::int32_t>({0, 2}, "\xFF\xFE", false);
  const std::vector<std::shared_ptr<arrow::RecordBatch>> structural = {
      arrow::RecordBatch::Make(arrow::schema({arrow::field("s", past_data->type())}), 2, {past_data}),
      arrow::RecordBatch::Make(schema, 2, {not_text}),                                       // too short
      arrow::RecordBatch::Make(arrow::schema({arrow::field("s", arrow::large_utf8())}), 1, {not_text}),
  };
  for (std::size_t i = 0; i < structural.size(); ++i) {
    ASSERT_FALSE(structural[i]->Validate().ok()) << i;
    EXPECT_EQ(validate_full(*structural[i]).ToString(), structural[i]->Validate().ToString()) << i;
  }
  const auto fits = arrow::RecordBatch::Make(arrow::schema({arrow::field("s", not_text->type())}), 1, {not_text});
  ASSERT_TRUE(fits->Validate().ok());
  EXPECT_EQ(validate_full(*fits).message().substr(0, 10), "Column 0: ");
  EXPECT_TRUE(validate_full(*arrow::RecordBatch::Make(schema, 1, {strings<std::int32_t>({0, 1}, "a", false)})).ok());
}

template <class Key>
std::shared_ptr<arrow::Array> coded(std::shared_ptr<arrow::DataType> key_type, std::vector<Key> keys,
                                    std::shared_ptr<arrow::Array> values, std::shared_ptr<arrow::Buffer> validity = nullptr,
                                    std::int64_t offset = 0) {
  auto key_buffer = arrow::Buffer::FromString(
      std::string(reinterpret_cast<const char*>(keys.data()), keys.size() * sizeof(Key)));
  auto data = arrow::ArrayData::Make(arrow::dictionary(std::move(key_type), values->type()),
                                     static_cast<std::int64_t>(keys.size()) - offset, {validity, key_buffer},
                                     validity == nullptr ? 0 : arrow::kUnknownNullCount, offset);
  data->dictionary = values->data();
  return arrow::MakeArray(data);
}

// Dictionaries answer as the platform's own check does, whichever way the
// key slots lie: all inside, one outside in a null slot or a valid one.
TEST(FullValidationTest, DictionariesAgreeWithKeyByKeyValidation) {
  const auto words = strings<std::int32_t>({0, 1, 2}, "ab", false);
  const auto bad_words = strings<std::int32_t>({0, 2}, "\xFF\xFE", false);
  const auto second_null = arrow::Buffer::FromString(std::string(1, '\x05'));  // rows 0 and 2 present
  struct Case {
    std::shared_ptr<arrow::Array> array;
    bool ok;
  };
  const std::vector<Case> cases = {
      {coded<std::int8_t>(arrow::int8(), {0, 1, 1}, words), true},
      {coded<std::int8_t>(arrow::int8(), {0, -1, 1}, words, second_null), true},   // garbage under a null
      {coded<std::int8_t>(arrow::int8(), {0, -1, 1}, words), false},               // negative key
      {coded<std::int32_t>(arrow::int32(), {0, 2}, words), false},                 // past the values
      {coded<std::uint64_t>(arrow::uint64(), {1, ~std::uint64_t{0}}, words), false},
      {coded<std::int16_t>(arrow::int16(), {9, 0, 1}, words, nullptr, 1), true},  // a slice leaves the bad key out
      {coded<std::uint8_t>(arrow::uint8(), {0}, bad_words), false},               // values not UTF-8
      {coded<std::uint8_t>(arrow::uint8(), {}, words), true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(validate_full(*cases[i].array).ok(), cases[i].ok) << i;
    EXPECT_EQ(cases[i].array->ValidateFull().ok(), cases[i].ok) << i;
  }
  EXPECT_TRUE(key_slots_below(*cases[0].array->data(), 2));
  EXPECT_FALSE(key_slots_below(*cases[1].array->data(), 2));
  EXPECT_FALSE(key_slots_below(*cases[0].array->data(), 1));
}

// The slots' extremes against bounds at and past what each key width reaches.
TEST(FullValidationTest, KeySlotsBelowAtTheEdgesOfEachWidth) {
  const auto words = strings<std::int32_t>({0, 1, 2}, "ab", false);
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  struct Case {
    std::shared_ptr<arrow::Array> array;
    std::uint64_t bound;
    bool below;
  };
  const std::vector<Case> cases = {
      {coded<std::int8_t>(arrow::int8(), {0, 127}, words), 1000, true},
      {coded<std::int8_t>(arrow::int8(), {0, 127}, words), 127, false},
      {coded<std::int8_t>(arrow::int8(), {-128, 0}, words), kAll, false},
      {coded<std::uint8_t>(arrow::uint8(), {255, 0}, words), 255, false},
      {coded<std::uint8_t>(arrow::uint8(), {255, 0}, words), 256, true},
      {coded<std::int16_t>(arrow::int16(), {3, -1}, words), 4, false},
      {coded<std::uint32_t>(arrow::uint32(), {7, 3, 0, 1, 2}, words), 8, true},
      {coded<std::uint32_t>(arrow::uint32(), {7, 3, 0, 1, 2}, words), 7, false},
      {coded<std::int64_t>(arrow::int64(), {0, 5, 1}, words), 6, true},
      {coded<std::int64_t>(arrow::int64(), {0, 5, -1}, words), kAll, false},
      {coded<std::uint64_t>(arrow::uint64(), {kAll, 0}, words), kAll, false},
      {coded<std::uint64_t>(arrow::uint64(), {kAll - 1, 0}, words), kAll, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(key_slots_below(*cases[i].array->data(), cases[i].bound), cases[i].below) << i;
  }
}

constexpr std::int64_t kLargeRows = 1'000'000;

// About 7 MB of short text, so a batch of it is checked in pieces side by
// side; `edit` rewrites single values, `fall` makes the offset of one row
// fall back to the start.
std::shared_ptr<arrow::Array> large_text(const std::vector<std::pair<std::int64_t, std::string>>& edit = {},
                                         std::int64_t fall = -1) {
  std::vector<std::int32_t> offsets{0};
  std::string data;
  std::size_t next = 0;
  for (std::int64_t row = 0; row < kLargeRows; ++row) {
    if (next < edit.size() && edit[next].first == row) {
      data += edit[next++].second;
    } else {
      data += std::to_string(row % 1000);
    }
    offsets.push_back(static_cast<std::int32_t>(data.size()));
  }
  if (fall >= 0) offsets[static_cast<std::size_t>(fall)] = 0;
  return strings<std::int32_t>(std::move(offsets), std::move(data), false);
}

std::shared_ptr<arrow::RecordBatch> batch_of(const std::vector<std::shared_ptr<arrow::Array>>& columns) {
  arrow::FieldVector fields;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    fields.push_back(arrow::field(std::string(1, static_cast<char>('a' + i)), columns[i]->type()));
  }
  return arrow::RecordBatch::Make(arrow::schema(fields), columns[0]->length(), columns);
}

// One column checked on four threads answers word for word what the calling
// thread alone answers, and that answer agrees with the platform's own check.
struct TextCase {
  std::shared_ptr<arrow::Array> text;
  bool ok;
};

void expect_side_by_side_as_serially(const std::vector<TextCase>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto batch = batch_of({cases[i].text});
    arrow::Status serial;
    {
      const parallel::PoolCapacity capacity(1);
      serial = validate_full(*batch);
    }
    const parallel::PoolCapacity capacity(4);
    const arrow::Status side = validate_full(*batch);
    EXPECT_EQ(side.ToString(), serial.ToString()) << i;
    EXPECT_EQ(side.ok(), cases[i].ok) << i << " " << side.ToString();
    EXPECT_EQ(cases[i].text->ValidateFull().ok(), cases[i].ok) << i;
  }
}

// The check in pieces on the CPU pool answers what the calling thread alone
// answers, word for word, wherever a fault lies: inside a piece, at the
// boundary between two (at four threads rows are cut in sixteenths), in the
// first and the last row.
TEST(FullValidationTest, LargeTextCheckedSideBySideAnswersAsSerially) {
  constexpr std::int64_t kHalf = kLargeRows / 2;
  const std::vector<TextCase> cases = {
      {large_text(), true},
      {large_text({{0, "\xC3\xA9"}, {kHalf, "\xE2\x82\xAC"}, {kLargeRows - 1, "\xC3\xA9"}}), true},
      {large_text({{kHalf - 1, "a\xC3"}, {kHalf, "\xA9" "b"}}), false},  // a character split at a piece boundary
      {large_text({{kHalf + 7, "a\xC3"}, {kHalf + 8, "\xA9" "b"}}), false},  // ... inside a piece
      {large_text({{0, "\xA9"}}), false},
      {large_text({{kLargeRows - 1, "\xFF"}}), false},
      {large_text({{kHalf + 3, "\xC3\xA9"}, {kHalf + 9, "\xFF"}}), false},
      {large_text({}, kHalf), false},  // an offset falling back at a piece boundary
      {large_text({}, kHalf + 5), false},
      {large_text({}, kLargeRows - 1), false},
      {large_text({{kHalf, "\xFF"}})->Slice(kHalf + 1), true},  // a slice leaves the fault out
      {large_text({{kHalf, "\xFF"}})->Slice(1000, kHalf - 999), false},
  };
  expect_side_by_side_as_serially(cases);
}

// Large text with a validity bitmap: every row present but each 10th, or
// `absent` alone; a known null count of `null_count` where it is not -1.
std::shared_ptr<arrow::Array> with_nulls(const std::shared_ptr<arrow::Array>& text, std::int64_t absent = -1,
                                         std::int64_t null_count = -1) {
  std::string bits(static_cast<std::size_t>((text->length() + 7) / 8), '\xFF');
  for (std::int64_t row = 0; row < text->length(); ++row) {
    if (absent >= 0 ? row == absent : row % 10 == 3) bits[static_cast<std::size_t>(row / 8)] &= ~(1 << (row % 8));
  }
  const auto& data = *text->data();
  return arrow::MakeArray(std::make_shared<arrow::ArrayData>(
      data.type, data.length, arrow::BufferVector{arrow::Buffer::FromString(bits), data.buffers[1], data.buffers[2]},
      null_count < 0 ? arrow::kUnknownNullCount : null_count));
}

// The same with nulls: the bytes of a null slot are not read as text, a
// present one is, and a known null count must be the bitmap's.
TEST(FullValidationTest, LargeTextWithNullsCheckedSideBySideAnswersAsSerially) {
  constexpr std::int64_t kHalf = kLargeRows / 2;
  const std::vector<TextCase> cases = {
      {with_nulls(large_text()), true},
      {with_nulls(large_text({{13, "\xFF"}, {kHalf + 3, "\xC3"}})), true},  // broken bytes in null slots only
      {with_nulls(large_text({{kHalf + 4, "\xC3"}})), false},
      {with_nulls(large_text({{kHalf, "\xE2\x82\xAC"}, {kLargeRows - 1, "\xC3\xA9"}})), true},
      {with_nulls(large_text({{kLargeRows - 1, "\xC3"}})), false},
      {with_nulls(large_text({{kLargeRows - 1, "\xC3"}}), kLargeRows - 1), true},
      {with_nulls(large_text({}, kHalf + 3)), false},  // offsets fall back even in a null slot
      {with_nulls(large_text(), -1, kLargeRows / 10), true},
      {with_nulls(large_text(), -1, kLargeRows / 10 + 1), false},
      {with_nulls(large_text(), kHalf, 2), false},
      {with_nulls(large_text({{kHalf, "\xFF"}}))->Slice(kHalf + 1), true},
      {with_nulls(large_text({{kHalf + 1, "\xFF"}}))->Slice(1000, kHalf), false},
  };
  expect_side_by_side_as_serially(cases);
}

// Of several broken columns of a large batch, the first is named, as the
// calling thread alone names it.
TEST(FullValidationTest, LargeBatchNamesItsFirstBrokenColumn) {
  const auto good = large_text();
  const auto batch = batch_of({good, large_text({{600'000, "\xFF"}}), good, large_text({}, 10)});
  const parallel::PoolCapacity capacity(8);
  const arrow::Status status = validate_full(*batch);
  EXPECT_EQ(status.ToString(), "Invalid: Column 1: Invalid UTF8 sequence in the values of a string column");
  EXPECT_EQ(validate_full(*batch_of({good, good, large_text({}, 10)})).ToString(),
            "Invalid: Column 2: Offset invariant failure: non-monotonic offsets");
}

// A flat fixed-width array from raw buffers, as any producer may hand one over.
std::shared_ptr<arrow::Array> flat(std::shared_ptr<arrow::DataType> type, std::int64_t length,
                                   std::vector<std::shared_ptr<arrow::Buffer>> buffers,
                                   std::int64_t null_count = 0, std::int64_t offset = 0) {
  // Built as given: `ArrayData::Make` would drop a bitmap counted as holding no null.
  return arrow::MakeArray(
      std::make_shared<arrow::ArrayData>(std::move(type), length, std::move(buffers), null_count, offset));
}

std::shared_ptr<arrow::Buffer> bytes(std::size_t n, char fill = '\0') {
  return arrow::Buffer::FromString(std::string(n, fill));
}

// Our walk of a flat fixed-width array passes exactly the arrays the
// platform's full check passes; what it cannot pass is worded by the platform.
TEST(FullValidationTest, FlatFixedWidthArraysAgreeWithTheFullCheck) {
  const auto rows_0_2 = arrow::Buffer::FromString(std::string(1, '\x05'));  // rows 0 and 2 present of 3
  struct Case {
    std::shared_ptr<arrow::Array> array;
    bool ours;  // whether our walk passes it without the platform
  };
  const std::vector<Case> cases = {
      {flat(arrow::int64(), 4, {nullptr, bytes(32)}), true},
      {flat(arrow::int64(), 2, {nullptr, bytes(32)}, 0, 2), true},                    // a slice
      {flat(arrow::int32(), 3, {rows_0_2, bytes(12)}, 1), true},                      // a null counted right
      {flat(arrow::int32(), 3, {rows_0_2, bytes(12)}, arrow::kUnknownNullCount), true},
      {flat(arrow::int32(), 2, {rows_0_2, bytes(12)}, 1, 1), true},                   // the null inside a slice
      {flat(arrow::boolean(), 9, {nullptr, bytes(2)}), true},
      {flat(arrow::fixed_size_binary(3), 2, {nullptr, bytes(6)}), true},
      {flat(arrow::month_day_nano_interval(), 1, {nullptr, bytes(16)}), true},
      {flat(arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"), 1, {nullptr, bytes(8)}), true},
      {flat(arrow::float16(), 0, {nullptr, nullptr}), true},
      {flat(arrow::int64(), 4, {nullptr, bytes(31)}), false},                          // values too short
      {flat(arrow::int64(), 2, {nullptr, bytes(24)}, 0, 2), false},                   // too short for the slice
      {flat(arrow::boolean(), 9, {nullptr, bytes(1)}), false},
      {flat(arrow::fixed_size_binary(3), 2, {nullptr, bytes(5)}), false},
      {flat(arrow::int32(), 9, {rows_0_2, bytes(36)}, arrow::kUnknownNullCount), false},  // bitmap too short
      {flat(arrow::int32(), 3, {rows_0_2, bytes(12)}, 2), false},                     // a wrong null count
      {flat(arrow::int32(), 3, {rows_0_2, bytes(12)}, 0), false},
      {flat(arrow::int32(), 3, {nullptr, bytes(12)}, 1), false},                      // nulls without a bitmap
      {flat(arrow::int32(), 3, {rows_0_2, bytes(12)}, 4), false},                     // more nulls than rows
      {flat(arrow::int32(), 3, {nullptr, nullptr}), false},                           // no values at all
      {flat(arrow::int32(), 1, {nullptr, bytes(4), bytes(4)}), false},                // a buffer too many
      {flat(arrow::date64(), 1, {nullptr, bytes(8, '\x01')}), false},                 // a value to check: Arrow's
      {flat(arrow::decimal128(5, 0), 1, {nullptr, bytes(16)}), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const arrow::Array& array = *cases[i].array;
    EXPECT_EQ(flat_fixed_width_valid(*array.data()), cases[i].ours) << i;
    EXPECT_EQ(validate_full(array).ToString(), array.ValidateFull().ToString()) << i;
  }
  // A count left unknown is the platform's to leave: neither check computes it.
  EXPECT_EQ(cases[3].array->data()->null_count.load(), arrow::kUnknownNullCount);
  // A buffer too few: no Array may wrap such data (Arrow's primitive array
  // reads its values buffer unchecked), so only the data is checked.
  const arrow::ArrayData too_few(arrow::int32(), 1, {bytes(1, '\x01')}, 0);
  EXPECT_FALSE(flat_fixed_width_valid(too_few));
}

TEST(FullValidationTest, ABufferClaimingBytesWithoutAnAddressIsRefusedBeforeArrowReadsIt) {
  const std::shared_ptr<arrow::Buffer> nowhere = std::make_shared<arrow::Buffer>(nullptr, 8);
  // A counted null makes Arrow's own check count the bitmap's bits.
  const auto ints = flat(arrow::int32(), 3, {nowhere, bytes(12)}, 1);
  EXPECT_EQ(validate_full(*ints).ToString(), "Invalid: Buffer 0 of an array of type int32 has 8 bytes and no address");
  // Arrow passes one whose nulls are not yet counted, leaving the count to read through it later.
  const auto uncounted = flat(arrow::int32(), 3, {std::make_shared<arrow::Buffer>(nullptr, 1), bytes(12)},
                              arrow::kUnknownNullCount);
  EXPECT_FALSE(flat_fixed_width_valid(*uncounted->data()));
  EXPECT_EQ(validate_full(*uncounted).ToString(),
            "Invalid: Buffer 0 of an array of type int32 has 1 bytes and no address");
  const auto values = flat(arrow::int64(), 2, {nullptr, nowhere});
  const auto list = arrow::MakeArray(std::make_shared<arrow::ArrayData>(
      arrow::list(arrow::int64()), 1, std::vector<std::shared_ptr<arrow::Buffer>>{nullptr, bytes(8)},
      std::vector<std::shared_ptr<arrow::ArrayData>>{values->data()}, 0, 0));
  EXPECT_EQ(validate_full(*list).ToString(), "Invalid: Buffer 1 of an array of type int64 has 8 bytes and no address");
}

}  // namespace
}  // namespace tessmar::arrow_records
