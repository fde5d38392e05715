#include "json/encode.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "integer/integer.h"
#include "json/json.h"
#include "scalar/scalar.h"

namespace tessmar::json {
namespace {

constexpr std::uint8_t kMaxSpaces = 16;

Error refusal(const std::string& out, std::string reason) {
  return Error(err::Codec{"json", out.size(), std::move(reason)});
}

void write_float(std::string& out, double value, bool single) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto result = single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value))
                             : std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

class Writer {
 public:
  Writer(std::string& out, const EncodeOptions& options) : out_(out), options_(options) {}

  // `depth` counts the arrays and objects around the value, as the reader
  // counts them, so that no document written here is refused on reading.
  Status value(const Scalar& v, std::size_t depth) {
    if (v.is_null()) {
      out_ += "null";
      return ok_status();
    }
    if (auto flag = v.as_bool()) {
      out_ += *flag ? "true" : "false";
      return ok_status();
    }
    if (auto s = v.as_signed()) {
      const bool negative = *s < 0;
      integer::append_decimal(out_, negative ? 0 - static_cast<unsigned __int128>(*s) : static_cast<unsigned __int128>(*s),
                   negative);
      return ok_status();
    }
    if (auto u = v.as_unsigned()) {
      integer::append_decimal(out_, *u, false);
      return ok_status();
    }
    if (v.kind() == ScalarKind::F32 || v.kind() == ScalarKind::F64) {
      write_float(out_, *v.as_f64(), v.kind() == ScalarKind::F32);
      return ok_status();
    }
    if (auto text = v.as_text()) {
      json::write_string(*text, out_);
      return ok_status();
    }
    if (v.items() != nullptr || v.entries() != nullptr || v.fields() != nullptr) {
      if (depth >= kEncodeDepthLimit) {
        return refusal(out_, "value nests deeper than the limit of " + std::to_string(kEncodeDepthLimit));
      }
    }
    if (const ScalarList* items = v.items()) return array(*items, depth);
    if (const ScalarPairs* pairs = v.entries()) return object(*pairs, depth);
    if (const ScalarFields* fields = v.fields()) return record(*fields, depth);
    return refusal(out_, "expected a value JSON can hold, got " + std::string(v.type_name()));
  }

 private:
  void open(char c, bool empty, std::size_t depth) {
    out_ += c;
    if (!empty) newline(depth + 1);
  }
  void close(char c, bool empty, std::size_t depth) {
    if (!empty) newline(depth);
    out_ += c;
  }
  void separator(std::size_t depth) {
    out_ += ',';
    newline(depth + 1);
  }
  void colon() { out_ += options_.layout == EncodeOptions::Layout::Compact ? ":" : ": "; }
  void newline(std::size_t level) {
    switch (options_.layout) {
      case EncodeOptions::Layout::Compact: return;
      case EncodeOptions::Layout::Tab:
        out_ += '\n';
        out_.append(level, '\t');
        return;
      case EncodeOptions::Layout::Spaces:
        out_ += '\n';
        out_.append(level * std::min(options_.spaces, kMaxSpaces), ' ');
        return;
    }
  }

  Status array(const ScalarList& items, std::size_t depth) {
    open('[', items.empty(), depth);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) separator(depth);
      TM_TRY(value(items[i], depth + 1));
    }
    close(']', items.empty(), depth);
    return ok_status();
  }

  Status key(const Scalar& k) {
    if (auto text = k.as_text()) {
      json::write_string(*text, out_);
      return ok_status();
    }
    if (k.as_signed() || k.as_unsigned()) {
      out_ += '"';
      TM_TRY(value(k, 0));
      out_ += '"';
      return ok_status();
    }
    return refusal(out_, "expected string keys, got " + std::string(k.type_name()));
  }

  Status object(const ScalarPairs& pairs, std::size_t depth) {
    open('{', pairs.empty(), depth);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (i > 0) separator(depth);
      TM_TRY(key(pairs[i].first));
      colon();
      TM_TRY(value(pairs[i].second, depth + 1));
    }
    close('}', pairs.empty(), depth);
    return ok_status();
  }

  Status record(const ScalarFields& fields, std::size_t depth) {
    open('{', fields.empty(), depth);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) separator(depth);
      json::write_string(fields[i].first.view(), out_);
      colon();
      TM_TRY(value(fields[i].second, depth + 1));
    }
    close('}', fields.empty(), depth);
    return ok_status();
  }

  std::string& out_;
  const EncodeOptions& options_;
};

}  // namespace

Status encode_to_vec(const Scalar& value, std::string& out, const EncodeOptions& options) {
  return Writer(out, options).value(value, 0);
}

}  // namespace tessmar::json
