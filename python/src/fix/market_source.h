// The messages of a Python iterable as the source of a market-operation
// stream: each pull attaches, takes one item and copies the message a
// `FixMsg` holds; the stream itself runs without the interpreter lock.
#pragma once

#include <Python.h>

#include <memory>

#include "fix/market/operations.h"
#include "fix/python_items.h"

namespace tessmar::py::fix {

/// A source over the iterable `iterable` (borrowed; its iterator is taken
/// here). A failure of the iteration or an item that is no `FixMsg` ends the
/// source: the exception stays in `error` for the owner to raise as itself,
/// and the stream receives it once as an external Arrow error naming it.
/// Null with the exception set when `iterable` is not iterable. Needs the
/// interpreter.
std::unique_ptr<tessmar::fix::market::MessageSource> python_market_messages(PyObject* iterable,
                                                                            std::shared_ptr<StreamError> error);

}  // namespace tessmar::py::fix
