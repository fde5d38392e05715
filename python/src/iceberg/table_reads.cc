// The reading methods of `Table`: scans of the current snapshot, of a
// retained one and of a ref, plans that only count, predicate scans and
// plans in the expression language, the three metadata tables, and the
// overwrite of the rows a set of filters selects.
//
// Two error rules meet here: the pair-filter scans and plans raise every
// core error as `ValueError`; the predicate doors, the metadata tables and
// the filtered overwrite raise by the error's kind.

#include <arrow/api.h>
#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "expression/pyarrow_io.h"
#include "expression/term.h"
#include "iceberg/string_pairs.h"
#include "iceberg/options_class.h"
#include "iceberg/raisers.h"
#include "iceberg/scan.h"
#include "iceberg/scan_plan.h"
#include "iceberg/schema_field.h"
#include "iceberg/table/table.h"
#include "iceberg/table_class.h"
#include "iceberg/values.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/gil.h"
#include "lib/host.h"
#include "text/codec/expression_values.h"
#include "value/canonical.h"

namespace nb = nanobind;

namespace tessmar::py::iceberg {
namespace {

namespace ice = ::tessmar::iceberg;

// Parses a call that takes nothing and answers with a marker, not a result. Py_None comes back
// without a new reference, so the caller may only compare it with null and must not return it to
// Python. The one-slot array is there because C++ has no zero-length array; with an empty name
// list nothing is stored in it.
PyObject* no_arguments(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* none[1];
  return params.parse(args, nargs, kwnames, none) ? Py_None : nullptr;
}

// A projection argument: none when absent or None, else a struct root.
bool projection_argument(PyObject* value, std::optional<Field>* out) {
  // A null slot stands for an argument that was not passed, and both that and None keep `out`
  // empty. An empty projection is a success, so the caller tells failure by the return value
  // alone.
  if (value == nullptr || value == Py_None) return true;
  std::optional<Field> root = extract_schema_field(value, "row");
  if (!root) return false;
  // A root that is not a struct stops here. This error is a ValueError even when `scan_matching`
  // is the caller, although that door raises its core errors by kind.
  if (Status s = ::tessmar::value::canonical::require_struct_root(*root); !s.ok()) {
    raise_as_value_error(s.error());
    return false;
  }
  *out = std::move(root);
  return true;
}

// Installs per-call options as the table's override and puts the stored one
// back when it leaves scope, whatever the call answered.
class OptionsSwap {
 public:
  // Takes over only when the call brought options. `active_` is settled before `call` is moved
  // from, and testing `stored_` could not replace it: an empty `stored_` is a normal state,
  // meaning the table had no override to put back.
  OptionsSwap(ice::Table& table, std::optional<ice::IcebergOptions> call)
      : table_(table), active_(call.has_value()) {
    if (!active_) return;
    // The old override is saved before the new one is written; the other order would save the
    // call's own options and leave them on the table for good.
    stored_ = table_.explicit_options();
    table_.set_explicit_options(std::move(call));
  }
  // Runs on an error result and on an exception alike. It changes the table, so the exclusive
  // borrow that covered the constructor must still be held here.
  ~OptionsSwap() {
    if (active_) table_.set_explicit_options(std::move(stored_));
  }
  OptionsSwap(const OptionsSwap&) = delete;
  OptionsSwap& operator=(const OptionsSwap&) = delete;

 private:
  ice::Table& table_;
  bool active_;
  std::optional<ice::IcebergOptions> stored_;
};

// An omitted or None `options` succeeds with `out` empty, which `OptionsSwap` takes as a call
// without options. For a given object an empty `out` means the conversion failed, so the return
// value is what separates the two.
bool options_argument(PyObject* value, std::optional<ice::IcebergOptions>* out) {
  if (value == nullptr || value == Py_None) return true;
  *out = options_from_python(value);
  return out->has_value();
}

// The native work of a read runs without the interpreter lock: Python file
// systems attach themselves for each of their calls.
template <class F>
auto unlocked(F&& work) {
  // `release` is destroyed after the result has been built and before the caller goes on, so the
  // lock is held again by the time a reader is exported or an error raised. `work` itself must not
  // touch a Python object or set a Python error.
  Release release;
  return work();
}

using ReaderCall = std::function<Result<ice::ScanReader>(const ice::Table&)>;

// The scan doors' common road: an exclusive hold, the options installed for
// this call alone, the reader exported.
PyObject* scan_with(PyObject* self, PyObject* options, const std::function<bool()>& convert, const ReaderCall& read) {
  TableParts t = table_parts(self);
  // Exclusive although a scan only reads rows: `OptionsSwap` writes to the table, and while the
  // interpreter lock is released another thread could otherwise plan or scan with this call's
  // options. A borrow that is refused tests false and ends the call.
  ExclusiveBorrow borrow(t.flag);
  if (!borrow) return nullptr;
  std::optional<ice::IcebergOptions> call_options;
  // Options are converted ahead of the door's own arguments, so when both are bad the options
  // error is the one reported. Both conversions need the interpreter lock and therefore come
  // before the read.
  if (!options_argument(options, &call_options) || !convert()) return nullptr;
  Result<ice::ScanReader> reader = [&] {
    // The lambda bounds the life of the swap: the stored options are back on the table before the
    // reader is checked or exported, with the borrow still held.
    OptionsSwap swap(t.table, std::move(call_options));
    return unlocked([&] { return read(t.table); });
  }();
  if (!reader.ok()) return raise_as_value_error(reader.error());
  return expression::reader_into_pyarrow(std::move(reader).value());
}

PyObject* table_scan(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("scan", {"field", "options"}, 0, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<Field> projection;
    // Without filters this is `scan_where` with an empty pair list. Both lambdas capture by
    // reference, which holds because `scan_with` calls `convert` first and `read` second, and both
    // before it returns.
    return scan_with(
        self, a[1], [&] { return projection_argument(a[0], &projection); },
        [&](const ice::Table& table) { return table.scan_where({}, projection); });
  });
}

// Slots follow the names given to `Params`: 0 filters, 1 field, 2 options. The two numbers after
// the names are the count of required arguments and the count that may be passed by position, so
// `options` is keyword-only, as the signature text in `g_read_methods` shows.
PyObject* table_scan_where(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("scan_where", {"filters", "field", "options"}, 0, 2);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    ice::FilterPairs pairs;
    std::optional<Field> projection;
    return scan_with(
        self, a[2], [&] { return filters_from_object(a[0], &pairs) && projection_argument(a[1], &projection); },
        [&](const ice::Table& table) { return table.scan_where(pairs, projection); });
  });
}

PyObject* table_scan_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("scan_at", {"snapshot_id", "filters", "schema", "options"}, 1, 3);
    Args<4> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::int64_t id = 0;
    // The id is converted before `scan_with` takes the borrow, so a bad id is reported even while
    // the table is in use elsewhere.
    if (!host::integer_argument(a[0], "snapshot_id", &id)) return nullptr;
    ice::FilterPairs pairs;
    std::optional<Field> projection;
    return scan_with(
        self, a[3], [&] { return filters_from_object(a[1], &pairs) && projection_argument(a[2], &projection); },
        [&](const ice::Table& table) { return table.scan_at(id, pairs, projection); });
  });
}

PyObject* table_scan_ref(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("scan_ref", {"name", "filters", "field", "options"}, 1, 3);
    Args<4> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view name;
    if (!host::text_argument(a[0], "name", &name)) return nullptr;
    ice::FilterPairs pairs;
    std::optional<Field> projection;
    // A ref reads as the schema its snapshot was written under.
    return scan_with(
        self, a[3], [&] { return filters_from_object(a[1], &pairs) && projection_argument(a[2], &projection); },
        [&](const ice::Table& table) -> Result<ice::ScanReader> {
          // The ref is resolved inside the read, under the same borrow as the scan, so the
          // snapshot id and the metadata it was looked up in cannot drift apart. A failed lookup
          // leaves the lambda as an error result and becomes a ValueError in `scan_with`.
          TM_ASSIGN_OR_RETURN(const ice::Snapshot* snapshot, ice::table::snapshot_by_ref(table.metadata(), name));
          return table.scan_at(snapshot->snapshot_id, pairs, projection);
        });
  });
}

// The counts of a plan; the record count may fail (a negative or
// overflowing manifest count).
Result<ice::ScanPlan> plan_counts(const ice::scan::PlannedScan& planned) {
  // Three planned tasks holding 900 records, five skipped files, two manifests read and one
  // skipped give ScanPlan{900, 3, 5, 2, 1}. The order is positional and matches the comparison,
  // pickle and repr code in values.cc.
  TM_ASSIGN_OR_RETURN(std::int64_t records, ice::scan::record_count(planned.tasks));
  return ice::ScanPlan{records, planned.tasks.size(), planned.skipped_files.size(), planned.manifests_read,
                       planned.skipped_manifests.size()};
}

using PlanCall = std::function<Result<ice::scan::PlannedScan>(const ice::Table&)>;

PyObject* plan_with(PyObject* self, const PlanCall& plan) {
  TableParts t = table_parts(self);
  // Shared, unlike the borrow in `scan_with`: a plan takes no options, so nothing is installed on
  // the table and other shared borrowers may run beside it.
  SharedBorrow borrow(t.flag);
  if (!borrow) return nullptr;
  Result<ice::ScanPlan> counts = unlocked([&]() -> Result<ice::ScanPlan> {
    TM_ASSIGN_OR_RETURN(ice::scan::PlannedScan planned, plan(t.table));
    return plan_counts(planned);
  });
  if (!counts.ok()) return raise_as_value_error(counts.error());
  return scan_plan_into_python(*counts);
}

PyObject* table_plan(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("plan", {"filters"}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    ice::FilterPairs pairs;
    if (!filters_from_object(a[0], &pairs)) return nullptr;
    return plan_with(self, [&](const ice::Table& table) { return table.plan_where(pairs); });
  });
}

PyObject* table_plan_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("plan_at", {"snapshot_id", "filters"}, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::int64_t id = 0;
    if (!host::integer_argument(a[0], "snapshot_id", &id)) return nullptr;
    ice::FilterPairs pairs;
    if (!filters_from_object(a[1], &pairs)) return nullptr;
    return plan_with(self, [&](const ice::Table& table) { return table.plan_at(id, pairs); });
  });
}

// ---- predicate doors and metadata tables: errors by kind ------------------

PyObject* table_scan_matching(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("scan_matching", {"filter", "schema"}, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    TableParts t = table_parts(self);
    // The borrow comes before the arguments are converted, so a table in exclusive use is reported
    // ahead of a bad filter. Shared is enough because this door takes no `options`.
    SharedBorrow borrow(t.flag);
    if (!borrow) return nullptr;
    // The start value is the constant true, a predicate that rules out nothing.
    // `filter_from_python` writes the caller's filter into it, and a failed conversion returns
    // before the scan.
    Term predicate = Term::literal_bool(true);
    if (!text::codec::filter_from_python(a[0], &predicate)) return nullptr;
    std::optional<Field> projection;
    if (!projection_argument(a[1], &projection)) return nullptr;
    Result<ice::ScanReader> reader = unlocked([&] { return t.table.scan_matching(predicate, projection); });
    if (!reader.ok()) return raise_by_kind(reader.error());
    return expression::reader_into_pyarrow(std::move(reader).value());
  });
}

// Takes over the new reference in `number`, so a caller can nest the constructor call. A null
// number means that constructor failed and left its error set, and is passed on as false. The dict
// takes a reference of its own, and `held` drops the one passed in.
bool set_count(PyObject* dict, const char* key, PyObject* number) {
  nb::object held = nb::steal(number);
  return held.is_valid() && PyDict_SetItemString(dict, key, held.ptr()) == 0;
}

PyObject* table_plan_matching(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("plan_matching", {"filter"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    TableParts t = table_parts(self);
    SharedBorrow borrow(t.flag);
    if (!borrow) return nullptr;
    Term predicate = Term::literal_bool(true);
    if (!text::codec::filter_from_python(a[0], &predicate)) return nullptr;
    Result<ice::scan::PlannedScan> planned = unlocked([&] { return t.table.plan(predicate); });
    if (!planned.ok()) return raise_by_kind(planned.error());
    nb::object report = nb::steal(PyDict_New());
    // A dict keeps insertion order, so the documented key order is the order of these calls. The
    // `||` chain stops at the first failure: no further number is created with a Python error
    // pending, and `report` frees the partial dict.
    if (!report.is_valid() ||
        !set_count(report.ptr(), "tasks", PyLong_FromSize_t(planned->tasks.size())) ||
        !set_count(report.ptr(), "files_skipped", PyLong_FromSize_t(planned->skipped_files.size())) ||
        !set_count(report.ptr(), "manifests_read", PyLong_FromUnsignedLongLong(planned->manifests_read)) ||
        !set_count(report.ptr(), "manifests_skipped", PyLong_FromSize_t(planned->skipped_manifests.size()))) {
      return nullptr;
    }
    // Computed last: its failure discards the report.
    Result<std::int64_t> records = ice::scan::record_count(planned->tasks);
    if (!records.ok()) return raise_by_kind(records.error());
    if (!set_count(report.ptr(), "record_count", PyLong_FromLongLong(*records))) return nullptr;
    return report.release().ptr();
  });
}

// The method to call is a template argument, so each metadata table gets its own instance of this
// body, and the three wrappers differ only in their name and their member pointer.
template <Result<ice::ScanReader> (ice::Table::*Render)() const>
PyObject* inspect_with(PyObject* self, const Params& params, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    if (no_arguments(params, args, nargs, kwnames) == nullptr) return nullptr;
    TableParts t = table_parts(self);
    SharedBorrow borrow(t.flag);
    if (!borrow) return nullptr;
    Result<ice::ScanReader> reader = unlocked([&] { return (t.table.*Render)(); });
    if (!reader.ok()) return raise_by_kind(reader.error());
    return expression::reader_into_pyarrow(std::move(reader).value());
  });
}

PyObject* table_inspect_files(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("inspect_files", {}, 0);
  return inspect_with<&ice::Table::inspect_files>(self, params, args, nargs, kwnames);
}
PyObject* table_inspect_history(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("inspect_history", {}, 0);
  return inspect_with<&ice::Table::inspect_history>(self, params, args, nargs, kwnames);
}
PyObject* table_inspect_snapshots(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("inspect_snapshots", {}, 0);
  return inspect_with<&ice::Table::inspect_snapshots>(self, params, args, nargs, kwnames);
}

PyObject* table_overwrite_where(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("overwrite_where", {"filters", "batches", "options"}, 2, 2);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    TableParts t = table_parts(self);
    // The overwrite changes the table and `OptionsSwap` changes its override, so both need the
    // exclusive borrow. It is held across the whole write, including the time without the
    // interpreter lock.
    ExclusiveBorrow borrow(t.flag);
    if (!borrow) return nullptr;
    std::optional<ice::IcebergOptions> call_options;
    if (!options_argument(a[2], &call_options)) return nullptr;
    ice::FilterPairs pairs;
    // Pairs stay empty when no filters are given, and an empty list selects every row. `filters`
    // is still a required argument, so replacing the whole table has to be spelled as an explicit
    // None.
    if (a.given(0) && !string_pairs_from_object(a[0], &pairs)) return nullptr;
    std::shared_ptr<arrow::RecordBatchReader> batches = table_batches_from_python(a[1], t.table);
    if (batches == nullptr) return nullptr;
    Status done = [&] {
      // The call's options replace the stored override whole, for this call.
      OptionsSwap swap(t.table, std::move(call_options));
      return unlocked([&] { return t.table.overwrite(pairs, std::move(batches)); });
    }();
    if (!done.ok()) return raise_by_kind(done.error());
    Py_RETURN_NONE;
  });
}

// Each text opens with a signature closed by the -- line, which CPython splits off and offers to
// `inspect`. It is written by hand, so a change of names, defaults or keyword-only arguments in a
// `Params` has to be repeated here. The null entry at the end is where a walk over the table
// stops.
PyMethodDef g_read_methods[] = {
    method_def("scan", table_scan,
               "scan($self, field=None, *, options=None)\n--\n\n"
               "Read the current snapshot as a `pyarrow.RecordBatchReader`.\n\n"
               "`field` (a `Field` or a `pyarrow.Schema`) projects the rows: files written under older schemas "
               "read as that one shape, a column they predate reading as nulls. `options` configures this read "
               "alone."),
    method_def("scan_where", table_scan_where,
               "scan_where($self, filters=None, field=None, *, options=None)\n--\n\n"
               "Read the rows of the current snapshot whose columns equal the filters.\n\n"
               "`filters` is a mapping or a sequence of (column, value) pairs; None as a value asks for nulls. "
               "Filters on partition columns are settled by the metadata alone, any other filter is applied to "
               "the rows of the files that survive, so every row read matches."),
    method_def("scan_at", table_scan_at,
               "scan_at($self, snapshot_id, filters=None, schema=None, *, options=None)\n--\n\n"
               "Read a retained snapshot as the schema it was written under.\n\n"
               "`schema` keeps only the columns it names."),
    method_def("scan_ref", table_scan_ref,
               "scan_ref($self, name, filters=None, field=None, *, options=None)\n--\n\n"
               "Read the snapshot a branch or tag names, as the schema it was written under."),
    method_def("plan", table_plan,
               "plan($self, filters=None)\n--\n\n"
               "Count what a scan of the current snapshot with the filters would read, reading no row.\n\n"
               "The record count is the rows the planned files hold; it is what the scan yields only when "
               "every filter is on a partition column."),
    method_def("plan_at", table_plan_at,
               "plan_at($self, snapshot_id, filters=None)\n--\n\n"
               "Count what a scan of a retained snapshot would read, with the pruning `plan` uses."),
    method_def("scan_matching", table_scan_matching,
               "scan_matching($self, filter, schema=None)\n--\n\n"
               "Read the rows matching one predicate as a `pyarrow.RecordBatchReader`.\n\n"
               "`filter` is the expression language's where clause (text, a `Filter` or `Term`, a boolean, a "
               "sequence of conditions, None for every row): ranges, null tests, in lists and nested paths. The "
               "metadata prunes what it can settle and the rest is tested on the rows. `schema` projects them."),
    method_def("plan_matching", table_plan_matching,
               "plan_matching($self, filter)\n--\n\n"
               "Report what one predicate lets the scan leave alone.\n\n"
               "A dict with the keys tasks (the data files a scan would open), files_skipped, manifests_read, "
               "manifests_skipped and record_count, in that order; no data file is read."),
    method_def("inspect_files", table_inspect_files,
               "inspect_files($self)\n--\n\n"
               "Render the live data files of the current snapshot.\n\n"
               "Columns: file_path, file_format, spec_id, partition, record_count, file_size_in_bytes."),
    method_def("inspect_history", table_inspect_history,
               "inspect_history($self)\n--\n\n"
               "Render when each snapshot became current, oldest first.\n\n"
               "Columns: made_current_at, snapshot_id, parent_id, is_current_ancestor."),
    method_def("inspect_snapshots", table_inspect_snapshots,
               "inspect_snapshots($self)\n--\n\n"
               "Render every retained snapshot with its operation and summary.\n\n"
               "Columns: committed_at, snapshot_id, parent_id, operation, manifest_list, summary."),
    method_def("overwrite_where", table_overwrite_where,
               "overwrite_where($self, filters, batches, *, options=None)\n--\n\n"
               "Replace only the rows `filters` selects with `batches`, keeping every other file.\n\n"
               "`filters` is a mapping or a sequence of (column, value text) pairs, None replacing every row. A "
               "file the filters rule out is carried into the new snapshot as it is (same location, statistics "
               "and commit order); a file on another column's filter is read back and its unselected rows are "
               "written again. A concurrent commit that wins makes this call fail rather than rebase: read the "
               "table again and retry with fresh input. `options` configures this write alone."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Hands out the static table itself, so the caller owns nothing and must not free it. No length is
// passed; the null entry marks the end.
PyMethodDef* table_read_methods() { return g_read_methods; }

}  // namespace tessmar::py::iceberg
