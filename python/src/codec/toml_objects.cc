#include "codec/toml_objects.h"

#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/key_cache.h"
#include "lib/args.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "scalar/scalar.h"
#include "scalar/to_python.h"
#include "string/name_order.h"
#include "toml/toml.h"

namespace tessmar::py::codec {
namespace {

using tessmar::toml::DecodeState;
using tessmar::toml::Node;

// The conversion of values words its nesting failure so; the objects made
// here nest as the values would.
constexpr const char* kTreeWhere = " while converting a Scalar";

std::uint64_t tree_level(std::uint64_t depth) { return depth == UINT64_MAX ? depth : depth + 1; }

PyObject* tree_str(std::string_view text) {
  // ASCII needs no decode; one character goes through the decoder, which
  // answers the interpreter's shared one-character strings.
  if (text.size() > 1) {
    bool ascii = true;
    for (const char c : text) ascii &= static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
      if (s != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(s), text.data(), text.size());
      return s;
    }
  }
  return to_str(text);
}

// Walks the tree as `toml::decode_table` and `toml::decode_value` do, in
// entry order with the same counts and checks, and makes each value's
// object. A refusal of the walk is kept in `error`; a failure to make an
// object leaves a Python exception.
class TreeObjects {
 public:
  explicit TreeObjects(const tessmar::codec::DecodeLimits& limits) : state_{limits, 1} {}

  std::optional<Error> error;

  PyObject* table(const Node& table, std::uint64_t depth, std::uint64_t position) {
    const std::uint64_t level = tree_level(depth);
    if (!check(tessmar::toml::check_level(state_, level, position))) return nullptr;
    if (Py_EnterRecursiveCall(kTreeWhere) != 0) return nullptr;
    const std::span<const tessmar::toml::Entry> entries = table.entries();
    std::vector<PyObject*> values;
    values.reserve(entries.size());
    const auto release = [&] {
      for (PyObject* value : values) Py_DECREF(value);
      Py_LeaveRecursiveCall();
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
      PyObject* made = nullptr;
      if (check(tessmar::toml::count_node(state_, entries[i].key_offset))) {
        made = value(entries[i].value, level, entries[i].value.offset());
      }
      if (made == nullptr) {
        release();
        return nullptr;
      }
      values.push_back(made);
    }
    // TOML keys are unique in a table: the order has no repeat to report.
    NameOrder order(entries.size());
    order.sort([&](std::uint32_t i) { return entries[i].key; });
    PyObject* dict = _PyDict_NewPresized(static_cast<Py_ssize_t>(entries.size()));
    for (std::uint32_t i : order.indexes()) {
      if (dict == nullptr) break;
      PyObject* key = keys_.key(entries[i].key, [](std::string_view text) { return tree_str(text); });
      if (key == nullptr || PyDict_SetItem(dict, key, values[i]) != 0) Py_CLEAR(dict);
      Py_XDECREF(key);
    }
    release();
    return dict;
  }

 private:
  PyObject* value(const Node& node, std::uint64_t depth, std::uint64_t position) {
    switch (node.kind()) {
      case Node::Kind::String:
      case Node::Kind::Integer:
      case Node::Kind::Float:
      case Node::Kind::Boolean:
      case Node::Kind::Array:
      case Node::Kind::Table: break;
      default: {
        // The date-time forms take the values' own rules (the range
        // refusals, the units and zones).
        Result<Scalar> leaf = tessmar::toml::decode_value(state_, node, depth, position);
        if (!leaf.ok()) {
          error = std::move(leaf).error();
          return nullptr;
        }
        return scalar::decoded_scalar_into_python(std::move(leaf).value(), false, nullptr);
      }
    }
    if (!check(tessmar::toml::count_node(state_, position))) return nullptr;
    switch (node.kind()) {
      case Node::Kind::String: return tree_str(node.text());
      case Node::Kind::Integer: return PyLong_FromLongLong(node.integer());
      case Node::Kind::Float: {
        Result<double> number = tessmar::toml::float_number(node, position);
        if (!number.ok()) {
          error = std::move(number).error();
          return nullptr;
        }
        return PyFloat_FromDouble(*number);
      }
      case Node::Kind::Boolean: return Py_NewRef(node.boolean() ? Py_True : Py_False);
      case Node::Kind::Array: return array(node, depth, position);
      default: return table(node, depth, position);
    }
  }

  PyObject* array(const Node& node, std::uint64_t depth, std::uint64_t position) {
    const std::uint64_t level = tree_level(depth);
    if (!check(tessmar::toml::check_level(state_, level, position))) return nullptr;
    if (Py_EnterRecursiveCall(kTreeWhere) != 0) return nullptr;
    const std::span<const Node> items = node.items();
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
    for (std::size_t i = 0; list != nullptr && i < items.size(); ++i) {
      PyObject* item = value(items[i], level, items[i].offset());
      if (item == nullptr) {
        Py_CLEAR(list);
        break;
      }
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    Py_LeaveRecursiveCall();
    return list;
  }

  bool check(const Status& status) {
    if (status.ok()) return true;
    error = status.error();
    return false;
  }

  DecodeState state_;
  KeyCache keys_;
};

}  // namespace

PyObject* toml_to_python(const tessmar::toml::Node& root, const tessmar::codec::DecodeLimits& limits,
                         bool* fallback) {
  const CollectorPause pause;
  TreeObjects objects(limits);
  PyObject* made = objects.table(root, 0, 0);
  if (made != nullptr) return made;
  if (objects.error) return error_to_value_error(*objects.error);
  PyErr_Clear();
  *fallback = true;
  return nullptr;
}

}  // namespace tessmar::py::codec
