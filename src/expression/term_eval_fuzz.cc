// Term texts bound against a fixed root and answered over a fixed batch, once
// row by row and once by the vectorised tier: the batch answer has one value
// per row, and where both tiers answer they answer alike (save over a batch
// `x in ()`, false where rows answer null). A tier may refuse what
// the other answers: a batch compares only operands of one Arrow type and
// evaluates every operand of and/or.
#include <arrow/array.h>
#include <arrow/compute/initialize.h>
#include <arrow/json/from_string.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <optional>
#include <vector>

#include "arrow/root_schema.h"
#include "expression/bound.h"
#include "expression/term.h"
#include "field/field.h"
#include "fuzz/fuzz.h"
#include "serie/arrow/conversion.h"
#include "serie/serie.h"
#include "value/canonical.h"

using namespace tessmar;

namespace term_eval_fuzz {
namespace {

struct Fixed {
  std::shared_ptr<arrow::RecordBatch> batch;
  Field root = Field(SmallString("row"), DataType(), false);
  std::vector<Scalar> rows;  // each a serie of the row's column values
};

std::shared_ptr<arrow::Array> json(const std::shared_ptr<arrow::DataType>& type, std::string_view text) {
  return arrow::json::ArrayFromJSONString(type, text).ValueOrDie();
}

const Fixed& fixed() {
  static const Fixed f = [] {
    (void)arrow::compute::Initialize();
    auto item = arrow::struct_({arrow::field("p", arrow::int8()), arrow::field("q", arrow::utf8())});
    auto inner = arrow::struct_({arrow::field("x", arrow::int32()), arrow::field("y", arrow::utf8())});
    auto schema = arrow::schema({
        arrow::field("a", arrow::int64()), arrow::field("b", arrow::int64()), arrow::field("s", arrow::utf8()),
        arrow::field("flag", arrow::boolean()), arrow::field("f", arrow::float64()),
        arrow::field("items", arrow::list(item)), arrow::field("st", inner),
    });
    std::vector<std::shared_ptr<arrow::Array>> columns = {
        json(arrow::int64(), "[1, null, -3, 7]"),
        json(arrow::int64(), "[2, 5, null, 7]"),
        json(arrow::utf8(), R"(["x", null, "Ab", ""])"),
        json(arrow::boolean(), "[true, false, null, true]"),
        json(arrow::float64(), "[NaN, -0.0, null, 2.5]"),
        json(arrow::list(item), R"([[{"p": 1, "q": "a"}, {"p": 20, "q": null}], [], null, [null]])"),
        json(inner, R"([{"x": 1, "y": "u"}, null, {"x": null, "y": "v"}, {"x": 4, "y": null}])"),
    };
    Fixed out;
    out.batch = arrow::RecordBatch::Make(schema, 4, columns);
    out.root = arrow_records::root_field_from_schema("row", *schema).value();
    const std::span<const Field> children = out.root.dtype().children();
    std::vector<Serie> series;
    for (std::size_t c = 0; c < children.size(); ++c) {
      series.push_back(Serie::from_array(std::make_shared<const Field>(children[c]), columns[c], std::nullopt,
                                         serie::arrow::ConversionContext::as_is())
                           .value());
    }
    for (std::uint64_t r = 0; r < 4; ++r) {
      ScalarList values;
      for (const Serie& s : series) values.push_back(s.get(r).value());
      out.rows.push_back(Scalar::serie(std::move(values)));
    }
    return out;
  }();
  return f;
}

bool has_empty_in(const BoundNode& node) {
  if (node.kind == BoundNode::Kind::In && node.operands.size() == 1) return true;
  for (const BoundNode& operand : node.operands) {
    if (has_empty_in(operand)) return true;
  }
  for (const BoundStep& step : node.steps) {
    if (step.predicate && has_empty_in(*step.predicate)) return true;
  }
  return false;
}

}  // namespace
}  // namespace term_eval_fuzz

TESSMAR_FUZZ_TARGET(term_eval) {
  const Result<Term> term = Term::parse(fuzz::as_text(data, size));
  if (!term.ok()) return 0;
  const term_eval_fuzz::Fixed& f = term_eval_fuzz::fixed();
  const Result<Bound> bound = term->bind(f.root);
  if (!bound.ok()) return 0;

  std::vector<Scalar> by_rows;
  bool rows_failed = false;
  for (const Scalar& row : f.rows) {
    Result<Scalar> value = bound->eval(row);
    if (!value.ok()) {
      rows_failed = true;
      break;
    }
    by_rows.push_back(std::move(value).value());
  }
  const RecordResult<std::shared_ptr<arrow::Array>> batch = bound->evaluate_batch(f.batch);
  if (!batch.ok()) return 0;
  TESSMAR_FUZZ_CHECK((*batch)->length() == f.batch->num_rows());
  if (rows_failed) return 0;

  const Field& output = bound->field();
  const RecordResult<Serie> answers = Serie::from_array(std::make_shared<const Field>(output), *batch, std::nullopt,
                                                        serie::arrow::ConversionContext::as_is());
  TESSMAR_FUZZ_CHECK(answers.ok());
  // Rows answer null for a null needle of an empty list, batches false; what
  // is built over it differs with it.
  if (term_eval_fuzz::has_empty_in(bound->root())) return 0;
  for (std::uint64_t r = 0; r < by_rows.size(); ++r) {
    const Result<Scalar> got = answers->get(r);
    TESSMAR_FUZZ_CHECK(got.ok());
    Result<Scalar> want = value::canonical::canonical_for_field(output, by_rows[r]);
    if (!want.ok()) continue;  // a row answer the field cannot hold is the row tier's own matter
    TESSMAR_FUZZ_CHECK(*got == *want);
  }
  return 0;
}
