// The value both options classes hold, `RecordOptions` and `TextOptions`:
// one record-options value (a `TextOptions` always of the plain-text
// encoding), the lock the first hash sets and the borrow flag. The members
// the two classes share are written once, over this value.
#pragma once

#include <Python.h>

#include <optional>
#include <utility>

#include "iobase/record_options.h"
#include "lib/binding.h"

namespace tessmar::py::codec {

/// The C++ value of an options object of either class.
struct OptionsObject {
  explicit OptionsObject(iobase::RecordOptions o) : options(std::move(o)) {}
  iobase::RecordOptions options;
  bool hashed = false;
  BorrowFlag borrow;
};

/// The value of `self`, an object of either options class.
OptionsObject& options_of(PyObject* self);

/// A copy of the options of `self` read under its shared borrow; none with
/// `RuntimeError` set while it is being changed.
std::optional<iobase::RecordOptions> read_options(PyObject* self);

/// Raises the `TypeError` of a change to a hashed object, in the words of
/// its class.
void raise_frozen(PyObject* self);

/// Runs a setter's change on a copy under the exclusive borrow, the lock
/// checked first, and stores the copy when `change` answers true (plain-text
/// settings given the root name, level and declared field); false comes with
/// a Python exception set. With `keep_on_failure` the copy is stored even
/// then (the merge keys stay after a failed uniqueness check).
template <class F>
int update_options(PyObject* self, F&& change, bool keep_on_failure = false) {
  OptionsObject& object = options_of(self);
  ExclusiveBorrow borrow(object.borrow);
  if (!borrow) return -1;
  if (object.hashed) {
    raise_frozen(self);
    return -1;
  }
  iobase::RecordOptions next = object.options;
  const bool changed = change(next);
  if (changed || keep_on_failure) {
    next.sync_text_settings();
    object.options = std::move(next);
  }
  return changed ? 0 : -1;
}

/// The members both classes have: the settings every encoding has, the
/// computed `write_batch_row_size`, `mime_type` and `timezone`, and the
/// methods over them (`stable_hash`, `require_field`, `remove_field`,
/// `partition_pairs`, `__reduce__`, the copies). `plain_text` leaves out the
/// texts `TextOptions` does not carry. False with an exception set.
bool add_shared_option_members(PyObject* type, bool plain_text);

/// Whether the shared members hold a settable attribute `name`.
bool shared_option_settable(const char* name);

/// The slots both classes share: the hash that locks, the one order behind
/// the six comparisons (objects of the same class only), the representation
/// by the state.
PyObject* options_richcompare(PyObject* self, PyObject* other, int op);
Py_hash_t options_hash(PyObject* self);
PyObject* options_repr(PyObject* self);

/// The settings of a state mapping read into fresh options of the encoding
/// it names, each entry through its attribute's setter; false with the
/// exception set.
bool options_from_state(PyObject* state, iobase::RecordOptions* out);

}  // namespace tessmar::py::codec
