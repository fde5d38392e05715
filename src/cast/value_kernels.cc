#include "cast/value_kernels.h"

#include <arrow/array.h>

#include "cast/exposure.h"
#include "serie/validity.h"

// The value kernels live in files of their own; each is reached here once its
// file is part of the build, and a step without one answers none.
#if __has_include("cast/text_parse.h")
#include "cast/text_parse.h"
#include "scalar/scalar.h"
#define TESSMAR_CAST_TEXT_PARSE 1
#endif
#if __has_include("cast/code_types.h")
#include "cast/code_types.h"
#define TESSMAR_CAST_CODE_TYPES 1
#endif
#if __has_include("cast/bytes_layout.h")
#include "cast/bytes_layout.h"
#define TESSMAR_CAST_BYTES_LAYOUT 1
#endif
#if __has_include("cast/extension_text.h")
#include "cast/extension_text.h"
#define TESSMAR_CAST_EXTENSION_TEXT 1
#endif

namespace tessmar::cast {

namespace {

using ArrayPtr = std::shared_ptr<arrow::Array>;
using Answer = RecordResult<std::optional<ArrayPtr>>;

[[maybe_unused]] Answer done(RecordResult<ArrayPtr> result) {
  if (!result.ok()) return std::move(result).error();
  return std::optional<ArrayPtr>(std::move(*result));
}

}  // namespace

// Without its kernel the executor falls back: Arrow's own parse for text into
// decimals and temporal types and Arrow's text of temporal values, a refusal
// of present values for the rest.
RecordResult<std::optional<std::shared_ptr<arrow::Array>>> run_value_kernel(
    const CastNode& node, [[maybe_unused]] const std::shared_ptr<arrow::Array>& array, const ExposureMask& mask,
    [[maybe_unused]] MaterializationBudget& budget) {
  [[maybe_unused]] const RowMaskView view(mask);
  switch (node.step) {
#ifdef TESSMAR_CAST_TEXT_PARSE
    case CastStep::ParseDecimal:
      return done(parse_text_column(array, node.target_type, node.safe, node.target, view.mask(), budget,
                                    parse_decimal_element));
    case CastStep::ParseTemporal:
      return done(parse_text_column(array, node.target_type, node.safe, node.target, view.mask(), budget,
                                    parse_temporal_element));
#endif
#ifdef TESSMAR_CAST_CODE_TYPES
    case CastStep::Code: return done(cast_code_array(array, node.safe, node.target, view.mask(), budget));
#endif
#ifdef TESSMAR_CAST_BYTES_LAYOUT
    case CastStep::BytesLayout: return done(cast_bytes_layout(array, node.safe, node.target, view.mask(), budget));
#endif
#ifdef TESSMAR_CAST_EXTENSION_TEXT
    case CastStep::Version: return done(cast_version(array, node.target, view.mask(), budget));
    case CastStep::Timezone: return done(cast_timezone(array, node.target, view.mask(), budget));
    case CastStep::MimeType: return done(cast_mime_type(array, node.target, view.mask(), budget));
    case CastStep::MediaType: return done(cast_media_type(array, node.target, view.mask(), budget));
    case CastStep::Url: return done(cast_url(array, node.target, view.mask(), budget));
    case CastStep::Urn: return done(cast_urn(array, node.target, view.mask(), budget));
    case CastStep::TemporalText: return done(cast_temporal_text(array, node.safe, node.target, view.mask(), budget));
#endif
    default: return std::optional<ArrayPtr>();
  }
}

}  // namespace tessmar::cast
