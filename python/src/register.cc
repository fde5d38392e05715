#include "register.h"

#include "enums/bindings.h"
#include "timezone/timezone.h"

namespace tessmar::py {

// Each binding family declares its step here and takes its place in the lists
// below; the order is the module's registration order.

const std::vector<RegisterStep>& registration_steps() {
  static const std::vector<RegisterStep> steps = {
      register_string_enum,
      register_version,
      register_timezone,  // with the classes added after the URI classes
      register_enum_values,
  };
  return steps;
}

const std::vector<RegisterStep>& function_steps() {
  static const std::vector<RegisterStep> steps = {
  };
  return steps;
}

}  // namespace tessmar::py
