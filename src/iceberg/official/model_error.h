// The errors of our Iceberg table-metadata model: a kind, optional context
// pairs and a message, shown as "DataInvalid, context: {key: value} => message".
// Callers outside the model meet them inside `Error::iceberg` (or, for schema
// documents, as the JSON kind's text).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"

namespace tessmar::iceberg::official {

enum class ModelErrorKind : std::uint8_t { DataInvalid, FeatureUnsupported, Unexpected };

class ModelError final : public BoxedError {
 public:
  ModelError(ModelErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  ModelError(const ModelError&) = default;
  ModelError(ModelError&&) = default;
  ModelError& operator=(const ModelError&) = default;
  ModelError& operator=(ModelError&&) = default;
  ~ModelError() override;

  /// Adds one context pair, shown in the order added.
  ModelError&& with_context(std::string key, std::string value) &&;

  ModelErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string display() const override;

  /// The core error that carries this one.
  Error into_error() const;

 private:
  ModelErrorKind kind_;
  std::string message_;
  std::vector<std::pair<std::string, std::string>> context_;
};

/// A value of the model or its refusal.
template <class T>
using ModelResult = BasicResult<T, ModelError>;

inline ModelError data_invalid(std::string message) {
  return ModelError(ModelErrorKind::DataInvalid, std::move(message));
}

}  // namespace tessmar::iceberg::official
