// The structural JSON documents of plans, selectors, expressions and the
// records nested in them. Reading goes through the term reader's cursor in
// one pass: every field value is read straight into its record and values
// under unknown keys are skipped without being built. Writing appends to one
// buffer, compact, each record's fields in their fixed order, empty ones left
// out.
#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expression/plan.h"
#include "expression/target_json.h"
#include "expression/term_json.h"
#include "expression/term_json_reader.h"
#include "json/json.h"
#include "json/scan.h"
#include "json/tree_reader.h"
#include "uri/json_document.h"
#include "uri/uri.h"
#include "wire/datatype_json.h"

namespace tessmar::expression {
namespace {

// Each position here is a contract. record() hands the index of a name to the reading lambda,
// whose switch is keyed on it, and an array document is read by the same index. A name inserted in
// the middle would shift the cases in plan() and change what existing array documents mean. Here
// `limit` is 8 and `offset` is 9.
constexpr std::array<std::string_view, 10> kPlanFields = {"create", "schema", "root_metadata", "write", "selector",
                                                          "from",   "filter", "order_by",      "limit", "offset"};
// `verb` has to stay at index 0, where record() can demand it; the same goes for `location` and
// for `term` in the two tables that start with it.
constexpr std::array<std::string_view, 3> kWriteFields = {"verb", "target", "merge_by"};
constexpr std::array<std::string_view, 2> kTargetFields = {"location", "properties"};
constexpr std::array<std::string_view, 2> kSelectorFields = {"projections", "exclude"};
constexpr std::array<std::string_view, 5> kProjectionFields = {"term", "alias", "dtype", "nullable", "metadata"};
constexpr std::array<std::string_view, 3> kOrderingFields = {"term", "descending", "nulls_first"};
constexpr std::array<std::string_view, 2> kLocationVariants = {"url", "parts"};
constexpr std::array<std::string_view, 2> kSourceVariants = {"target", "plan"};
// The index found here picks the case in expression(), so the order has to follow that switch;
// index 3, the sequence, is its default branch.
constexpr std::array<std::string_view, 4> kExpressionVariants = {"selector", "filter", "plan", "sequence"};

// write() casts an index into this table to WriteVerb, so the order has to be that of the
// enumeration's values: `insert` 0, `overwrite` 1, `upsert` 2, `delete` 3. The spellings come from
// write_verb_name(), which write_plan() uses as well, so reading and writing cannot drift apart.
const std::array<std::string_view, 4>& verb_names() {
  static const std::array<std::string_view, 4> names = {
      term_json::write_verb_name(tessmar::WriteVerb::InsertInto),
      term_json::write_verb_name(tessmar::WriteVerb::InsertOverwrite),
      term_json::write_verb_name(tessmar::WriteVerb::UpsertInto),
      term_json::write_verb_name(tessmar::WriteVerb::DeleteFrom)};
  return names;
}

// ---- Reading ----------------------------------------------------------------------

class DocumentReader : public term_json::Reader {
 public:
  using Reader::Reader;

  // Fills a default Plan field by field through record(). A null leaves create, schema, write,
  // from, limit and offset as they were; the other four fields go to their readers without that
  // check, so `{"selector":null}` is refused. No field is required, hence the empty array text,
  // and both `{}` and `[]` give the default plan.
  Result<Plan> plan() {
    Plan out;
    TM_TRY(record("struct Plan", {}, kPlanFields, false, [&](std::size_t field) -> Status {
      switch (field) {
        case 0: {
          if (is_null()) return ok_status();
          // The local takes the name of the method, so the call is spelled with this-> here and
          // wherever else the two names meet.
          TM_ASSIGN_OR_RETURN(Target target, this->target());
          out.create = std::make_shared<const Target>(std::move(target));
          return ok_status();
        }
        case 1: {
          // An absent or null schema leaves the optional unset, while `{}` sets it to an empty
          // selector. write_plan() writes the two differently, so they must not be merged here.
          if (is_null()) return ok_status();
          TM_ASSIGN_OR_RETURN(Selector schema, selector());
          out.schema = std::move(schema);
          return ok_status();
        }
        case 2: {
          TM_ASSIGN_OR_RETURN(out.root_metadata, metadata());
          return ok_status();
        }
        case 3: {
          if (is_null()) return ok_status();
          TM_ASSIGN_OR_RETURN(Write write, this->write());
          out.write = std::make_shared<const Write>(std::move(write));
          return ok_status();
        }
        case 4: {
          TM_ASSIGN_OR_RETURN(out.selector, selector());
          return ok_status();
        }
        case 5: {
          if (is_null()) return ok_status();
          TM_ASSIGN_OR_RETURN(out.from, source());
          return ok_status();
        }
        case 6: {
          TM_ASSIGN_OR_RETURN(out.filter, term());
          return ok_status();
        }
        case 7: {
          // The lambda runs for each element and appends. Since record() refuses a second
          // `order_by`, two lists cannot end up joined into one.
          return sequence("a sequence", [&]() -> Status {
            TM_ASSIGN_OR_RETURN(Ordering ordering, this->ordering());
            out.order_by.push_back(std::move(ordering));
            return ok_status();
          });
        }
        default: {
          // Field 8 fills limit and field 9 fills offset. A null returns before the slot is
          // touched and leaves no count, which is not the same as a count of 0.
          std::optional<std::uint64_t>& slot = field == 8 ? out.limit : out.offset;
          if (is_null()) return ok_status();
          TM_ASSIGN_OR_RETURN(std::uint64_t count, this->count());
          slot = count;
          return ok_status();
        }
      }
    }));
    return out;
  }

  // Both lists are gathered in locals because the Selector is built from the two at once,
  // whichever came first in the document; a missing one stays empty. In the array form
  // `[[[k,"x"]]]` the brackets are, from the outside in, the selector, its list of projections,
  // and one projection with term k and alias `x`.
  Result<Selector> selector() {
    std::vector<Projection> projections;
    std::vector<std::string> excluded;
    TM_TRY(record("struct Selector", {}, kSelectorFields, false, [&](std::size_t field) -> Status {
      if (field == 0) {
        return sequence("a sequence", [&]() -> Status {
          TM_ASSIGN_OR_RETURN(Projection projection, this->projection());
          projections.push_back(std::move(projection));
          return ok_status();
        });
      }
      return sequence("a sequence", [&]() -> Status {
        TM_ASSIGN_OR_RETURN(std::string name, string());
        excluded.push_back(std::move(name));
        return ok_status();
      });
    }));
    return Selector(std::move(projections), std::move(excluded));
  }

  // The lambda fills the optional. variant() succeeds only after its lambda has run and succeeded,
  // and each branch sets `out` before returning ok; the dereference at the end depends on both.
  Result<Expression> expression() {
    std::optional<Expression> out;
    TM_TRY(variant("enum Expression", kExpressionVariants, [&](std::size_t which) -> Status {
      switch (which) {
        case 0: {
          TM_ASSIGN_OR_RETURN(Selector selector, this->selector());
          out = Expression::select(std::move(selector));
          return ok_status();
        }
        case 1: {
          TM_ASSIGN_OR_RETURN(Term predicate, term());
          out = Expression::where(Filter{std::move(predicate)});
          return ok_status();
        }
        case 2: {
          TM_ASSIGN_OR_RETURN(Plan plan, this->plan());
          out = Expression::plan(std::move(plan));
          return ok_status();
        }
        default: {
          std::vector<Expression> steps;
          TM_TRY(sequence("a sequence", [&]() -> Status {
            // Steps recurse into expression(), so nested sequences use stack. A nested sequence
            // opens two levels, its object and its array, and both count towards the reader's
            // recursion limit.
            TM_ASSIGN_OR_RETURN(Expression step, expression());
            steps.push_back(std::move(step));
            return ok_status();
          }));
          out = Expression::sequence(std::move(steps));
          return ok_status();
        }
      }
    }));
    return std::move(*out);
  }

  // Public because target_from_json() reads a target as a document of its own. The location is
  // required, so `{}` and `[]` are both refused, while absent properties simply stay empty.
  Result<Target> target() {
    Target out;
    TM_TRY(record("struct Target", "struct Target with 2 elements", kTargetFields, true,
                  [&](std::size_t field) -> Status {
                    if (field == 0) return location(out);
                    return properties(out);
                  }));
    return out;
  }

 private:
  // A record: an object of its fields in any order, unknown keys skipped
  // with their values and a known one met twice refused; or an array of its
  // values in field order, values left off the end taking their defaults.
  // Only the first field of a record can be required.
  template <std::size_t N, class Field>
  Status record(std::string_view expected, std::string_view array_expected,
                const std::array<std::string_view, N>& fields, bool first_required, Field&& field) {
    // White space is passed before the position is taken, so an error points at the value and not
    // at the gap before it. The (ws(), pos_) pair serves the same purpose elsewhere in the class.
    const std::size_t at = (ws(), pos_);
    const int c = peek();
    if (c == '[') {
      TM_TRY(open());
      std::size_t read = 0;
      if (peek() != ']') {
        for (;;) {
          // `read` is both the number of values so far and the index of the next field. A plan
          // given as four values calls field(0) to field(3) and leaves fields 4 to 9 at their
          // defaults.
          TM_TRY(field(read));
          ++read;
          // Tested before any comma is looked for, so field() is not called with an index past the
          // last name. The fourth value of an ordering such as `[k,false,false,1]` is left to
          // end_of_array(), which refuses it.
          if (read == N) {
            TM_TRY(end_of_array());
            break;
          }
          if (peek() != ',') {
            // The bracket is known not to be there; expect() is called for the error it gives, be
            // it for the end of the input or for a wrong character.
            if (peek() != ']') return expect(']');
            close();
            break;
          }
          TM_TRY(expect(','));
        }
      } else {
        close();
      }
      // One value is enough to satisfy the requirement, because the first value of an array is the
      // first field.
      if (first_required && read == 0) {
        return fail(pos_, "invalid length 0, expected " + std::string(array_expected));
      }
      return ok_status();
    }
    if (c != '{') return invalid_type(at, expected);
    TM_TRY(open());
    std::array<bool, N> seen{};
    if (peek() != '}') {
      for (;;) {
        // Kept for the duplicate error, which is raised after string() has moved past the key. In
        // `{"limit":1,"comment":0,"limit":2}` the second `limit` opens at column 24, and that is
        // the column reported.
        const std::size_t key_at = (ws(), pos_);
        if (peek() != '"') return fail(key_at, peek() < 0 ? "EOF while parsing an object" : "key must be a string");
        TM_ASSIGN_OR_RETURN(std::string key, string());
        TM_TRY(expect(':'));
        if (const std::optional<std::size_t> i = term_json::find_name(fields, key)) {
          if (seen[*i]) return fail(key_at, "duplicate field " + json::ticked(key));
          // Set before the value is read and whatever the value is, so a null counts too:
          // `{"limit":null,"limit":2}` is refused as a duplicate.
          seen[*i] = true;
          TM_TRY(field(*i));
        } else {
          TM_TRY(skip());
        }
        if (peek() != ',') break;
        // A trailing comma has to be caught in this call. Left to the key check at the top of the
        // loop, `{"limit":1,}` would be answered with "key must be a string".
        TM_TRY(expect(','));
      }
    }
    if (peek() != '}') return expect('}');
    // Checked before close(), so the error stands at the closing brace. For
    // `{"write":{"target":{"location":{"parts":["db","t"]}}}}`, which lacks a verb, that is the
    // brace of the write, at column 53.
    if (first_required && !seen[0]) return fail(pos_, "missing field " + json::ticked(fields[0]));
    close();
    return ok_status();
  }

  // An enumeration whose variants carry a value: an object of one key, the
  // variant's name, holding it.
  template <std::size_t N, class Read>
  Status variant(std::string_view expected, const std::array<std::string_view, N>& names, Read&& read) {
    const std::size_t at = (ws(), pos_);
    const int c = peek();
    // A bare string is refused either way, since these variants carry a value. The two messages
    // tell a known name without its value from a name that is no variant at all.
    if (c == '"') {
      TM_ASSIGN_OR_RETURN(std::string name, string());
      if (term_json::find_name(names, name)) return fail(at, "invalid type: unit variant, expected newtype variant");
      return fail(at, term_json::unknown_variant(name, names));
    }
    if (c != '{') {
      (void)expected;
      return fail(at, c < 0 ? "EOF while parsing a value" : "expected value");
    }
    TM_TRY(open());
    const std::size_t key_at = (ws(), pos_);
    if (peek() == '}') return fail(key_at, "expected value");
    if (peek() != '"') return fail(key_at, peek() < 0 ? "EOF while parsing an object" : "key must be a string");
    TM_ASSIGN_OR_RETURN(std::string name, string());
    const std::optional<std::size_t> which = term_json::find_name(names, name);
    // The name is judged before the colon is looked for, so an unknown variant is reported ahead
    // of any fault that follows it.
    if (!which) return fail(key_at, term_json::unknown_variant(name, names));
    TM_TRY(expect(':'));
    TM_TRY(read(*which));
    // This holds the object to one key, since a comma is refused like any other character. After
    // `{"from":{"target":{"location":{"parts":["t"]}}` a second key is reported at its comma,
    // column 47.
    if (peek() != '}') return fail(pos_, peek() < 0 ? "EOF while parsing an object" : "expected `}`");
    close();
    return ok_status();
  }

  // plan() deals with null before calling this. source() and plan() call each other, each nested
  // plan adding two levels, and a nested plan is read completely before it is put behind its
  // pointer to const.
  Result<Source> source() {
    Source out;
    TM_TRY(variant("enum PlanSource", kSourceVariants, [&](std::size_t which) -> Status {
      if (which == 0) {
        TM_ASSIGN_OR_RETURN(Target target, this->target());
        out = std::make_shared<const Target>(std::move(target));
        return ok_status();
      }
      TM_ASSIGN_OR_RETURN(Plan nested, plan());
      out = std::make_shared<const Plan>(std::move(nested));
      return ok_status();
    }));
    return out;
  }

  // The verb is required, so the one `out` starts with cannot reach the caller. A null or absent
  // target leaves the pointer null, and write_plan() then leaves the key out again.
  Result<Write> write() {
    Write out;
    TM_TRY(record("struct Write", "struct Write with 3 elements", kWriteFields, true, [&](std::size_t field) -> Status {
      switch (field) {
        case 0: {
          TM_ASSIGN_OR_RETURN(std::size_t verb, spelling(verb_names(), "enum WriteVerb"));
          out.verb = static_cast<WriteVerb>(verb);
          return ok_status();
        }
        case 1: {
          if (is_null()) return ok_status();
          TM_ASSIGN_OR_RETURN(Target target, this->target());
          out.target = std::make_shared<const Target>(std::move(target));
          return ok_status();
        }
        default: {
          TM_ASSIGN_OR_RETURN(out.merge_by, selector());
          return ok_status();
        }
      }
    }));
    return out;
  }

  // Writes straight into the caller's target. Because variant() takes a single key, reading sets
  // either the url or the parts and not both.
  Status location(Target& out) {
    return variant("enum TargetLocation", kLocationVariants, [&](std::size_t which) -> Status {
      if (which == 0) {
        // Url::from_uri() works on a finished value and knows no position, so the start of the url
        // is remembered for its error.
        const std::size_t at = (ws(), pos_);
        std::optional<Uri> uri;
        // The url is the exception to reading by cursor: uri_from_json_node() works on a node, so
        // this one value is handed over as a node along with its piece of the text.
        TM_TRY(alone([&](const json::Node& node, std::string_view piece) -> Status {
          const json::TreeReader reader(piece);
          TM_ASSIGN_OR_RETURN(Uri read, uri::uri_from_json_node(node, reader));
          uri.emplace(std::move(read));
          return ok_status();
        }));
        // The dereference relies on alone() having run the callback whenever it reports success.
        Result<Url> url = Url::from_uri(std::move(*uri));
        if (!url.ok()) return fail(at, url.error().display());
        out.url = std::make_shared<const Url>(std::move(url).value());
        return ok_status();
      }
      const std::size_t at = (ws(), pos_);
      TM_TRY(sequence("a sequence", [&]() -> Status {
        TM_ASSIGN_OR_RETURN(std::string part, string());
        out.parts.push_back(std::move(part));
        return ok_status();
      }));
      // An empty list names nothing, so it is refused here, at the position of the list itself;
      // absent parts are ruled out by variant(), which demands a value.
      if (out.parts.empty()) return fail(at, "expected at least one segment in `parts`");
      return ok_status();
    });
  }

  Status properties(Target& out) {
    return sequence("a sequence", [&]() -> Status {
      std::string key;
      std::string value;
      std::size_t key_at = 0;
      TM_TRY(tuple("a tuple of size 2", 2, [&](std::size_t i) -> Status {
        // Taken for the first element only, so that a repeated key is reported at the key although
        // its value has been read by then.
        if (i == 0) key_at = (ws(), pos_);
        TM_ASSIGN_OR_RETURN(std::string text, string());
        (i == 0 ? key : value) = std::move(text);
        return ok_status();
      }));
      // A linear search over the pairs kept so far leaves the properties in document order, at a
      // cost that grows with the square of their number. The message names the key and leaves the
      // value out.
      const bool repeated = std::any_of(out.properties.begin(), out.properties.end(),
                                        [&](const auto& kept) { return kept.first == key; });
      if (repeated) return fail(key_at, "duplicate property key " + json::ticked(key));
      out.properties.emplace_back(std::move(key), std::move(value));
      return ok_status();
    });
  }

  // The column with the empty name is a placeholder. The term is the required first field, so
  // success means it has been replaced.
  Result<Projection> projection() {
    Projection out = Projection::of_column("");
    TM_TRY(record("struct Projection", "struct Projection with 5 elements", kProjectionFields, true,
                  [&](std::size_t field) -> Status {
                    switch (field) {
                      case 0: {
                        TM_ASSIGN_OR_RETURN(out.term, term());
                        return ok_status();
                      }
                      case 1: {
                        if (is_null()) return ok_status();
                        TM_ASSIGN_OR_RETURN(std::string alias, string());
                        out.alias = std::move(alias);
                        return ok_status();
                      }
                      case 2: {
                        if (is_null()) return ok_status();
                        // The type is read first and validated afterwards, when the cursor has
                        // moved on; the saved position puts a validation error at the start of the
                        // type.
                        const std::size_t at = (ws(), pos_);
                        TM_ASSIGN_OR_RETURN(DataType dtype, datatype());
                        if (Status checked = dtype.validate(); !checked.ok()) {
                          return fail(at, checked.error().display());
                        }
                        out.dtype = std::move(dtype);
                        return ok_status();
                      }
                      case 3: {
                        // Nullable has three states: null or absent leaves it unset, which
                        // write_selector() keeps apart from an explicit false.
                        if (is_null()) return ok_status();
                        TM_ASSIGN_OR_RETURN(bool nullable, boolean());
                        out.nullable = nullable;
                        return ok_status();
                      }
                      default: {
                        TM_ASSIGN_OR_RETURN(out.metadata, metadata());
                        return ok_status();
                      }
                    }
                  }));
    return out;
  }

  // The literal true is a placeholder, replaced by the required term before a successful return.
  Result<Ordering> ordering() {
    Ordering out{Term::literal_bool(true)};
    TM_TRY(record("struct Ordering", "struct Ordering with 3 elements", kOrderingFields, true,
                  [&](std::size_t field) -> Status {
                    if (field == 0) {
                      TM_ASSIGN_OR_RETURN(out.term, term());
                    } else {
                      // Both flags take a plain boolean. There is no null check as for the
                      // projection's fields, so `"descending":null` is refused.
                      TM_ASSIGN_OR_RETURN(bool flag, boolean());
                      (field == 1 ? out.descending : out.nulls_first) = flag;
                    }
                    return ok_status();
                  }));
    return out;
  }

  // A metadata object: string keys to string values.
  Result<FieldMetadata> metadata() {
    // The start of the object is kept because FieldMetadata::from_entries() sees the entries all
    // at once and knows no positions. This loop does not compare keys, so repeated ones are passed
    // on to it as they are.
    const std::size_t at = (ws(), pos_);
    if (peek() != '{') return invalid_type(at, "a map");
    TM_TRY(open());
    std::vector<std::pair<std::string, std::string>> entries;
    if (peek() != '}') {
      for (;;) {
        ws();
        if (peek() != '"') return fail(pos_, peek() < 0 ? "EOF while parsing an object" : "key must be a string");
        TM_ASSIGN_OR_RETURN(std::string key, string());
        TM_TRY(expect(':'));
        TM_ASSIGN_OR_RETURN(std::string value, string());
        entries.emplace_back(std::move(key), std::move(value));
        if (peek() != ',') break;
        TM_TRY(expect(','));
      }
    }
    if (peek() != '}') TM_TRY(expect('}'));
    close();
    // Filled only once `entries` has stopped growing: a reallocation would move the strings and
    // invalidate anything referring to them. `entries` also has to outlive the from_entries()
    // call.
    std::vector<MetadataEntry> views;
    views.reserve(entries.size());
    for (const auto& [key, value] : entries) views.emplace_back(key, value);
    Result<FieldMetadata> built = FieldMetadata::from_entries(views);
    if (!built.ok()) return fail(at, built.error().display());
    return std::move(built).value();
  }

  // An unsigned 64-bit count.
  Result<std::uint64_t> count() {
    const int c = peek();
    // Taken without a ws() of its own, so the calls before it must already have brought the cursor
    // to the first character of the value.
    const std::size_t at = pos_;
    // Only something that begins like a number is scanned. Strings, a malformed number and
    // fractions such as `1.5` fall through to invalid_type() below.
    if (c == '-' || (c >= '0' && c <= '9')) {
      const json::scan::NumberToken token = json::scan::number_token(text_, at);
      if (token.fault == json::scan::NumberFault::None && !token.fractional) {
        const std::string_view digits = text_.substr(at, token.end - at);
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // All three tests are needed for a u64. 18446744073709551615 passes, one more makes
        // from_chars report a range error, and a leading minus is refused even for `-0`.
        if (c != '-' && ec == std::errc() && end == digits.data() + digits.size()) {
          // The cursor moves only on success; on a refusal it stays at the number.
          pos_ = token.end;
          return value;
        }
        return fail(at, "invalid value: integer `" + std::string(digits) + "`, expected u64");
      }
    }
    return invalid_type(at, "u64");
  }
};

// One whole document: the value, then only white space.
template <class Read>
auto read_document(std::string_view text, Read&& read) -> decltype(read(std::declval<DocumentReader&>())) {
  // The size is checked before a reader exists, so an oversized text is refused without being
  // looked at, and the error carries 0 for both line and column.
  const json::Limits limits;
  if (text.size() > limits.max_input_bytes) {
    return Error(err::Json{JsonError{"input exceeds " + std::to_string(limits.max_input_bytes) + " bytes", 0, 0}});
  }
  DocumentReader reader(text, 0, 0);
  auto value = read(reader);
  if (!value.ok()) return value;
  // A reader stops right after its value, so without this step `{}{}` would pass as one document.
  // Whatever ws() does not pass over is reported at its own position.
  reader.ws();
  if (reader.pos() < text.size()) return Error(err::Json{json::error_at(text, reader.pos(), "trailing characters")});
  return value;
}

// ---- Writing ----------------------------------------------------------------------

// A field's key, after a comma unless it opens its record.
void key(std::string_view name, std::string& out) {
  // `out` must not be empty, as back() is undefined then; callers have written the opening brace
  // first. Testing for `{` is enough because a finished value ends in a brace, a bracket, a quote
  // or a digit. The name is appended unescaped, so it has to be one of the fixed field names.
  if (out.back() != '{') out += ',';
  out += '"';
  out += name;
  out += "\":";
}

void write_metadata(const FieldMetadata& metadata, std::string& out) {
  out += '{';
  for (const auto& [k, v] : metadata.entries()) {
    // A string value that itself ends in `{` does not confuse this test, since its closing quote
    // is the last character written.
    if (out.back() != '{') out += ',';
    json::write_string(k, out);
    out += ':';
    json::write_string(v, out);
  }
  out += '}';
}

// Returns nothing because no step here can fail, which lets target_into_json() return a plain
// string. A url takes precedence over parts. The target db.events with safe = 'true' becomes
// `{"location":{"parts":["db","events"]},"properties":[["safe","true"]]}`.
void write_target(const Target& target, std::string& out) {
  out += "{\"location\":{";
  if (target.url != nullptr) {
    out += "\"url\":";
    out += target.url->uri().into_json();
  } else {
    out += "\"parts\":[";
    for (std::size_t i = 0; i < target.parts.size(); ++i) {
      if (i > 0) out += ',';
      json::write_string(target.parts[i], out);
    }
    out += ']';
  }
  out += '}';
  if (!target.properties.empty()) {
    out += ",\"properties\":[";
    for (std::size_t i = 0; i < target.properties.size(); ++i) {
      out += i > 0 ? ",[" : "[";
      json::write_string(target.properties[i].first, out);
      out += ',';
      json::write_string(target.properties[i].second, out);
      out += ']';
    }
    out += ']';
  }
  out += '}';
}

// An empty selector is written as `{}`. On failure `out` keeps the part already appended, so a
// caller must discard it, as written() does.
Status write_selector(const Selector& selector, std::string& out) {
  out += '{';
  // empty() speaks of the projections alone. A selector that has only excluded names skips this
  // block and still writes `exclude` below, where key() then adds no comma.
  if (!selector.empty()) {
    out += "\"projections\":[";
    for (const Projection& projection : selector.projections()) {
      if (out.back() != '[') out += ',';
      out += "{\"term\":";
      TM_TRY(term_json::serialize(projection.term, out));
      if (projection.alias) {
        out += ",\"alias\":";
        json::write_string(*projection.alias, out);
      }
      if (projection.dtype) {
        out += ",\"dtype\":";
        // A type that cannot be declared, such as a struct with two fields of the same name, fails
        // here and with it the whole document.
        TM_TRY(wire::datatype_to_wire(*projection.dtype, out));
      }
      // False is written out, unlike the flags of an ordering, because leaving it off would read
      // back as unset.
      if (projection.nullable) out += *projection.nullable ? ",\"nullable\":true" : ",\"nullable\":false";
      if (!projection.metadata.empty_map()) {
        out += ",\"metadata\":";
        write_metadata(projection.metadata, out);
      }
      out += '}';
    }
    out += ']';
  }
  if (!selector.excluded().empty()) {
    key("exclude", out);
    out += '[';
    for (const std::string& name : selector.excluded()) {
      if (out.back() != '[') out += ',';
      json::write_string(name, out);
    }
    out += ']';
  }
  out += '}';
  return ok_status();
}

// The blocks follow the order of kPlanFields. Each one tests whether its field differs from the
// default, so the plan of `select *` comes out as `{}` and reads back equal.
Status write_plan(const Plan& plan, std::string& out) {
  out += '{';
  if (plan.create != nullptr) {
    key("create", out);
    write_target(*plan.create, out);
  }
  // Tests whether the schema is set, not whether it holds anything: `create t` writes
  // `"schema":{}`, and dropping that would read back as no schema.
  if (plan.schema) {
    key("schema", out);
    TM_TRY(write_selector(*plan.schema, out));
  }
  if (!plan.root_metadata.empty_map()) {
    key("root_metadata", out);
    write_metadata(plan.root_metadata, out);
  }
  if (plan.write != nullptr) {
    key("write", out);
    out += "{\"verb\":\"";
    // The cast between the two enumerations goes by number, so their values have to stay in step.
    out += term_json::write_verb_name(static_cast<tessmar::WriteVerb>(plan.write->verb));
    out += '"';
    if (plan.write->target != nullptr) {
      out += ",\"target\":";
      write_target(*plan.write->target, out);
    }
    // Here projections alone decide. Excluded names without projections are no merge keys and are
    // dropped, whereas the plan's own selector below is written for its excluded names too.
    if (!plan.write->merge_by.empty()) {
      out += ",\"merge_by\":";
      TM_TRY(write_selector(plan.write->merge_by, out));
    }
    out += '}';
  }
  if (!plan.selector.empty() || !plan.selector.excluded().empty()) {
    key("selector", out);
    TM_TRY(write_selector(plan.selector, out));
  }
  // At most one of the two branches writes the key; a plan with no source gets no `from` at all.
  if (const Target* target = plan.from_target()) {
    key("from", out);
    out += "{\"target\":";
    write_target(*target, out);
    out += '}';
  } else if (const Plan* nested = plan.from_plan()) {
    key("from", out);
    out += "{\"plan\":";
    TM_TRY(write_plan(*nested, out));
    out += '}';
  }
  // Any filter that is always true is dropped, an empty conjunction included. It reads back as the
  // literal true, so the meaning survives but not the form.
  if (!plan.filter_is_always_true()) {
    key("filter", out);
    TM_TRY(term_json::serialize(plan.filter, out));
  }
  if (!plan.order_by.empty()) {
    key("order_by", out);
    out += '[';
    for (const Ordering& ordering : plan.order_by) {
      if (out.back() != '[') out += ',';
      out += "{\"term\":";
      TM_TRY(term_json::serialize(ordering.term, out));
      // False is the default of both flags when read, so only true needs writing.
      if (ordering.descending) out += ",\"descending\":true";
      if (ordering.nulls_first) out += ",\"nulls_first\":true";
      out += '}';
    }
    out += ']';
  }
  // The test is on the optional, not on the number, so a limit of 0 is written as `"limit":0`.
  if (plan.limit) {
    key("limit", out);
    out += std::to_string(*plan.limit);
  }
  if (plan.offset) {
    key("offset", out);
    out += std::to_string(*plan.offset);
  }
  out += '}';
  return ok_status();
}

// Each case opens the object and writes its one key; the brace that closes it is shared after the
// switch. The value is written even when empty, as in `{"selector":{}}` or `{"sequence":[]}`,
// because variant() accepts no name without a value.
Status write_expression(const Expression& expression, std::string& out) {
  switch (expression.kind()) {
    case Expression::Kind::Select:
      out += "{\"selector\":";
      TM_TRY(write_selector(*expression.selector(), out));
      break;
    case Expression::Kind::Where:
      out += "{\"filter\":";
      TM_TRY(term_json::serialize(expression.filter()->predicate, out));
      break;
    case Expression::Kind::Plan:
      out += "{\"plan\":";
      TM_TRY(write_plan(*expression.plan(), out));
      break;
    case Expression::Kind::Sequence:
      out += "{\"sequence\":[";
      for (const Expression& step : expression.steps()) {
        if (out.back() != '[') out += ',';
        TM_TRY(write_expression(step, out));
      }
      out += ']';
      break;
  }
  out += '}';
  return ok_status();
}

// A document written whole, or the writer's failure and nothing.
template <class Write>
Result<std::string> written(Write&& write) {
  std::string out;
  out.reserve(128);
  // On failure the error is returned and the partly filled buffer goes out of scope with it.
  TM_TRY(write(out));
  return out;
}

}  // namespace

// The term budget plays no part in writing, so a plan with a filter nested too deeply can be
// written although from_json() refuses the result.
Result<std::string> Plan::to_json() const {
  return written([&](std::string& out) { return write_plan(*this, out); });
}

Result<Plan> Plan::from_json(std::string_view text) {
  // The whole document, trailing characters included, is read before check_terms() walks the plan.
  // A fault in the JSON is therefore reported ahead of a term past its budget.
  TM_ASSIGN_OR_RETURN(Plan plan, read_document(text, [](DocumentReader& reader) { return reader.plan(); }));
  TM_TRY(plan.check_terms());
  return plan;
}

Result<std::string> Selector::to_json() const {
  return written([&](std::string& out) { return write_selector(*this, out); });
}

Result<Selector> Selector::from_json(std::string_view text) {
  TM_ASSIGN_OR_RETURN(Selector selector,
                      read_document(text, [](DocumentReader& reader) { return reader.selector(); }));
  // Projections are the only part of a selector that holds terms; excluded names are plain
  // strings.
  for (const Projection& projection : selector.projections()) TM_TRY(projection.term.check_budget());
  return selector;
}

// Walks the steps in order and stops at the first failure, going into a nested sequence before the
// step after it. The error is passed on unchanged, without saying which step it came from.
Status Expression::check_budget() const {
  switch (kind()) {
    case Kind::Select:
      for (const Projection& projection : selector()->projections()) TM_TRY(projection.term.check_budget());
      return ok_status();
    case Kind::Where:
      return filter()->predicate.check_budget();
    case Kind::Plan:
      return plan()->check_terms();
    case Kind::Sequence:
      for (const Expression& step : steps()) TM_TRY(step.check_budget());
      return ok_status();
  }
  // Reached only if kind() holds none of the enumerators.
  return ok_status();
}

Result<std::string> Expression::to_json() const {
  return written([&](std::string& out) { return write_expression(*this, out); });
}

Result<Expression> Expression::from_json(std::string_view text) {
  TM_ASSIGN_OR_RETURN(Expression expression,
                      read_document(text, [](DocumentReader& reader) { return reader.expression(); }));
  TM_TRY(expression.check_budget());
  return expression;
}

// A target holds no terms, so no budget check follows the read.
Result<Target> target_from_json(std::string_view text) {
  return read_document(text, [](DocumentReader& reader) { return reader.target(); });
}

// The empty buffer is fine here, because write_target() appends its opening brace without looking
// at the last character.
std::string target_into_json(const Target& target) {
  std::string out;
  write_target(target, out);
  return out;
}

}  // namespace tessmar::expression
