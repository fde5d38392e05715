#include "expression/field_path.h"

#include "error/error.h"

namespace tessmar {

std::string FieldPathSegment::display() const {
  std::string out;
  auto bracketed = [&out](std::string_view inner) {
    out += '[';
    out += inner;
    out += ']';
  };
  switch (kind) {
    case Kind::Name:
      out += '.';
      out += text;
      break;
    case Kind::Index:
      bracketed(std::to_string(position));
      break;
    case Kind::Key:
      if (auto t = key_value.as_text()) {
        bracketed(quoted_form(*t));
      } else if (auto n = key_value.as_i64()) {
        bracketed(std::to_string(*n));
      } else {
        bracketed("null");
      }
      break;
    case Kind::Range: {
      std::string inner = start ? std::to_string(*start) : std::string();
      inner += ':';
      if (end) inner += std::to_string(*end);
      bracketed(inner);
      break;
    }
    case Kind::Predicate:
      bracketed(text);
      break;
  }
  return out;
}

}  // namespace tessmar
