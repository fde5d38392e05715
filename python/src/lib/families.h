// Member families: a class's methods, properties and type slots enrolled from
// the files that implement them, so each family of members lives in its own
// file and the class registration only runs what was enrolled.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <iterator>
#include <vector>

namespace tessmar::py {

/// Adds one family's static methods, properties and class attributes to the
/// class while it is registered; false with an exception set.
using MemberStep = bool (*)(PyObject* type);

/// The families enrolled for the class `Class` (its storage type is the tag).
template <class Class>
struct Families {
  static std::vector<MemberStep>& steps() {
    static std::vector<MemberStep> enrolled;
    return enrolled;
  }
  static std::vector<PyType_Slot>& slots() {
    static std::vector<PyType_Slot> enrolled;
    return enrolled;
  }
  /// The class's own slots (terminated), then the families', then the
  /// terminator; built once and kept for the process.
  static PyType_Slot* all_slots(const PyType_Slot* own) {
    static std::vector<PyType_Slot> all = [own] {
      std::vector<PyType_Slot> joined;
      for (const PyType_Slot* s = own; s->slot != 0; ++s) joined.push_back(*s);
      joined.insert(joined.end(), slots().begin(), slots().end());
      joined.push_back({0, nullptr});
      return joined;
    }();
    return all.data();
  }
  /// Runs every enrolled step on the new class; false with an exception set.
  static bool add_members(PyObject* type) {
    for (MemberStep step : steps()) {
      if (!step(type)) return false;
    }
    return true;
  }
};

/// Enrols a family's member step for `Class`: a namespace-scope object in the
/// family's own file; registration runs every enrolled step once. The slots
/// (`Py_tp_richcompare`, `Py_tp_str`, ...) must be known when the class object
/// is made, so they are handed over here.
template <class Class>
struct MemberFamilyOf {
  explicit MemberFamilyOf(MemberStep step, std::initializer_list<PyType_Slot> slots = {}) {
    Families<Class>::steps().push_back(step);
    Families<Class>::slots().insert(Families<Class>::slots().end(), slots.begin(), slots.end());
  }
};

}  // namespace tessmar::py
