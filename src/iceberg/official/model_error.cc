/*
 * Collects context pairs on an error and renders kind, context and message as one line of text, or
 * wraps a copy of the error in the core error type.
 */
#include "iceberg/official/model_error.h"

#include <memory>

namespace tessmar::iceberg::official {

ModelError::~ModelError() = default;

ModelError&& ModelError::with_context(std::string key, std::string value) && {
  context_.emplace_back(std::move(key), std::move(value));
  return std::move(*this);
}

std::string ModelError::display() const {
  static constexpr const char* kNames[] = {"DataInvalid", "FeatureUnsupported", "Unexpected"};
  // The kind's numeric value indexes this table, so the names must keep the enum's declaration
  // order.
  std::string out = kNames[static_cast<std::size_t>(kind_)];
  if (!context_.empty()) {
    out += ", context: {";
    for (std::size_t i = 0; i < context_.size(); ++i) {
      if (i != 0) out += ", ";
      out += context_[i].first + ": " + context_[i].second;
    }
    out += "}";
  }
  return out + " => " + message_;
}

Error ModelError::into_error() const { return Error::iceberg(std::make_shared<const ModelError>(*this)); }

}  // namespace tessmar::iceberg::official
