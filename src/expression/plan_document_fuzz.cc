// Plan, selector and expression documents under outside text; the first byte
// picks which. A document that reads writes one that reads back to a value
// writing the same document again (the write drops only what reads back as
// its default: an always-true where, excluded names alone as merge keys).
//
// `plan_json` holds plan and expression texts to what a whole text promises:
// a text that reads passed the term budget, reads the same with JSON white
// space after it and fails on any other byte there, and nested past the
// reader's depth limit fails while it is read.
#include <string>
#include <string_view>
#include <type_traits>

#include "error/error.h"
#include "expression/plan.h"
#include "expression/selector.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

namespace {

template <class Value>
void round_trip(std::string_view text) {
  const Result<Value> value = Value::from_json(text);
  if (!value.ok()) return;
  const Result<std::string> json = value->to_json();
  TESSMAR_FUZZ_CHECK(json.ok());
  const Result<Value> again = Value::from_json(*json);
  TESSMAR_FUZZ_CHECK(again.ok());
  const Result<std::string> rewritten = again->to_json();
  TESSMAR_FUZZ_CHECK(rewritten.ok() && *rewritten == *json);
  const Result<Value> third = Value::from_json(*rewritten);
  TESSMAR_FUZZ_CHECK(third.ok() && *third == *again);
}

// `text` nested `layers` times between `open` and `close`.
std::string wrapped(std::string_view text, std::string_view open, std::string_view close, int layers) {
  std::string out;
  out.reserve(text.size() + static_cast<std::size_t>(layers) * (open.size() + close.size()));
  for (int i = 0; i < layers; ++i) out += open;
  out += text;
  for (int i = 0; i < layers; ++i) out += close;
  return out;
}

template <class Value>
bool refused_as_json(const Result<Value>& read, std::string_view message) {
  return !read.ok() && read.error().kind() == ErrorKind::Json &&
         read.error().display().find(message) != std::string::npos;
}

template <class Value>
Status budget_of(const Value& value) {
  if constexpr (std::is_same_v<Value, expression::Plan>) {
    return value.check_terms();
  } else {
    return value.check_budget();
  }
}

// Each layer opens two levels: 64 of them reach the limit of 128 alone.
template <class Value>
void whole_text(std::string_view text, std::string_view open, std::string_view close) {
  const Result<Value> value = Value::from_json(text);
  if (!value.ok()) return;
  TESSMAR_FUZZ_CHECK(budget_of(*value).ok());
  const Result<Value> spaced = Value::from_json(std::string(text) + " \t\r\n");
  TESSMAR_FUZZ_CHECK(spaced.ok() && *spaced == *value);
  TESSMAR_FUZZ_CHECK(refused_as_json(Value::from_json(std::string(text) + "\n;"), "trailing characters"));
  const Result<std::string> json = value->to_json();
  TESSMAR_FUZZ_CHECK(json.ok());
  // What the write drops reads back as its default, so the documents agree.
  const Result<Value> back = Value::from_json(*json);
  TESSMAR_FUZZ_CHECK(back.ok());
  const Result<std::string> again = back->to_json();
  TESSMAR_FUZZ_CHECK(again.ok() && *again == *json);
  TESSMAR_FUZZ_CHECK(
      refused_as_json(Value::from_json(wrapped(*json, open, close, 64)), "recursion limit exceeded"));
}

}  // namespace

TESSMAR_FUZZ_TARGET(plan_json) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    whole_text<expression::Plan>(text, R"({"from":{"plan":)", "}}");
  } else {
    whole_text<expression::Expression>(text, R"({"sequence":[)", "]}");
  }
  return 0;
}

TESSMAR_FUZZ_TARGET(plan_document) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: round_trip<expression::Plan>(text); break;
    case 1: round_trip<expression::Selector>(text); break;
    default: round_trip<expression::Expression>(text); break;
  }
  return 0;
}
