// The code vocabularies that registered logical names prebuild: currencies,
// countries, market identifiers, sides, order states and time in force.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "datatype/datatype_id.h"
#include "error/error.h"
#include "string/small_string.h"

namespace tessmar {

class DataType;

/// The registered codes: the thirteen data types whose identifier has the high
/// nibble 7, each holding ASCII text up to its bound.
class Code {
 public:
  /// The text without trailing NULs when it is ASCII within the code's bound;
  /// `InvalidRecord` when not, the not-a-code error for any other data type.
  static Result<std::string_view> validate(const DataType& datatype, std::string_view text);
  /// As `validate`, for the variant of a code.
  static Result<std::string_view> validate(DataTypeTag tag, std::string_view text);
  /// `InvalidDataType` of kind "code": "expected one of the registered codes, got {datatype}".
  static Error not_a_code(const DataType& datatype);
};

/// A value of a code data type: its checked text, held inline.
template <DataTypeTag Tag>
class CodeValue {
 public:
  /// The value of a text that passes `Code::validate` for the code.
  static Result<CodeValue> from_text(std::string_view text);

  std::string_view text() const { return text_.view(); }
  /// `Ccy("USD")`; the pretty form puts the text on its own indented line.
  std::string debug(bool pretty = false) const;

  friend bool operator==(const CodeValue&, const CodeValue&) = default;

 private:
  explicit CodeValue(SmallString text) : text_(std::move(text)) {}
  SmallString text_;
};

/// A currency, a country, a market identifier and a Bloomberg identifier value.
using Ccy = CodeValue<DataTypeTag::Ccy>;
using Country = CodeValue<DataTypeTag::Country>;
using MicCode = CodeValue<DataTypeTag::MicCode>;
using BloombergCode = CodeValue<DataTypeTag::BloombergCode>;

}  // namespace tessmar

namespace tessmar::enums {

/// One prebuilt vocabulary: its logical name and its values in ascending byte order.
struct PrebuiltVocabulary {
  std::string_view name;
  std::span<const std::string_view> values;
};

/// The prebuilt vocabularies in listing order: ccy, country, mic, exchange,
/// side, state, timeinforce ("exchange" lists the market identifier codes).
std::span<const PrebuiltVocabulary> prebuilt_vocabularies();

/// The values of the vocabulary of a loose key; empty for any other key.
std::span<const std::string_view> prebuilt_values(std::string_view loose_key);

}  // namespace tessmar::enums
