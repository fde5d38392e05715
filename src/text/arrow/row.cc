/*
 * Turns one text line into typed scalars by walking the column descriptors and asking the line for
 * each value. Captures are the only columns converted from text by type, and a failed conversion
 * becomes an error carrying the line's index and source. `line_row` wraps the finished values for
 * shared, read-only use.
 */
#include "text/arrow/row.h"

#include "text/arrow/framing.h"
#include "text/arrow/typed.h"

namespace tessmar::text::records {

Result<std::vector<Scalar>> line_values(std::span<const ColumnDescriptor> columns, const TextLine& line) {
  std::vector<Scalar> values;
  values.reserve(columns.size());
  for (const ColumnDescriptor& column : columns) {
    if (const auto* event = std::get_if<EventColumn>(&column)) {
      Result<Scalar> value = line.event_value(event->code);
      if (!value.ok()) return value.error();
      values.push_back(std::move(*value));
    } else if (std::holds_alternative<MimeTypeColumn>(column)) {
      values.push_back(Scalar::utf8(line.bodytype().as_str()));
    } else if (std::holds_alternative<BodyColumn>(column)) {
      values.push_back(Scalar::utf8(line.text()));
    } else if (std::holds_alternative<DroppedColumn>(column)) {
      const std::optional<std::uint64_t> dropped = line.dropped_byte_size();
      // A missing count still pushes a default scalar, so value i keeps belonging to column i.
      values.push_back(dropped ? Scalar::u64(*dropped) : Scalar());
    } else {
      // Capture is the one alternative left at this point; a new descriptor kind needs its own
      // branch above, or `std::get` throws here.
      const CaptureColumn& capture = std::get<CaptureColumn>(column);
      const std::optional<std::string_view> text = line.capture_text(capture.position);
      if (!text) {
        values.emplace_back();
        continue;
      }
      std::variant<Scalar, std::string> typed = typed_capture_value(*text, capture.type, line.options().timezone);
      if (auto* message = std::get_if<std::string>(&typed)) {
        const std::span<const Field> fields = line.options().captures();
        // The position is checked against the configured captures, so one past the end yields an
        // error with an empty name rather than an out-of-range access.
        const std::string_view name = capture.position < fields.size() ? fields[capture.position].name() : "";
        const Uri* source = line.source() ? line.source()->identifier.get() : nullptr;
        return line_context(line.index(), source, name, std::move(*message));
      }
      values.push_back(std::move(std::get<Scalar>(typed)));
    }
  }
  return values;
}

Result<LineRow> line_row(std::span<const ColumnDescriptor> columns, const TextLine& line) {
  TM_ASSIGN_OR_RETURN(std::vector<Scalar> values, line_values(columns, line));
  return std::make_shared<const std::vector<Scalar>>(std::move(values));
}

}  // namespace tessmar::text::records
