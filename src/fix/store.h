// The persisted forms of a FIX registry: the registry folder (one small JSON
// document per code set, per hundred scalar tags, per component and per
// group) and the registry JSON document (one object holding the same
// documents). Both start from the system's own definitions on reading and end
// with the same linking and validation as every other source.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/decode_limits.h"
#include "error/error.h"
#include "field/field.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"

namespace tessmar {
class Scalar;
}
namespace tessmar::iobase {
class IOBase;
}

namespace tessmar::fix::store {

/// The bounds of every stored document and of the metadata documents nested in them.
inline constexpr ::tessmar::codec::DecodeLimits kDocumentLimits{128, 67108864, 1000000, 1024};

/// The four kind folders: "codesets" is read first and swept last.
inline constexpr std::string_view kCodesetsFolder = "codesets";

/// The bytes of a document decoded as JSON under `kDocumentLimits`.
Result<Scalar> decode_document(std::string_view bytes);

/// At most `kDocumentLimits.max_input_bytes` + 1 bytes of a handle: enough for
/// the decoder to refuse a longer document without holding all of it.
Result<std::string> read_document_bytes(const iobase::IOBase& handle);

/// An error re-attributed to a document: an invalid record or an absence gets
/// the path "{path} in {location}", a conflict the same of its location, an
/// invalid metadata value the same of its key; any other error becomes an
/// invalid record at the location whose reason is its display text.
Error locate_error(const Error& error, std::string_view location);
/// An error naming the definition it concerns: " in " and the definition's
/// name ("FIX definition" for a nameless one) appended to the reason of an
/// invalid metadata value or of a parse error, the path of an invalid record
/// or an absence, the location of a conflict or the message of a codec
/// error; any other error passes unchanged.
Error locate_error(const Error& error, const tessmar::Field& definition);
/// `locate_error` at the handle's URL, or "FIX definition" without one.
Error locate_at_handle(const Error& error, const iobase::IOBase& handle);

/// The conflict "expected to create a {what} at {location}, got an existing {existing}".
Error location_error(StaticText what, StaticText existing, std::string_view location);

/// A field's native document with its five FIX metadata documents nested as
/// JSON values (every nested field too); a text that does not read as its
/// kind's document is the error of that kind.
Result<Scalar> stored_document(const tessmar::Field& field);
/// The stored document of a component or group: its references placeholders.
Result<Scalar> stored_definition_document(const tessmar::Field& definition);
/// The field a stored document describes: the nested documents turned back
/// into their compact texts (a text in their place is refused), then built.
Result<tessmar::Field> field_from_stored_document(const Scalar& document);

/// A code-set document read: its name and the codes as compact JSON text.
struct CodesetDocument {
  std::string name;
  std::string codes;
};
/// Reads a decoded code-set document: an object stating a text "name" and an
/// array "codes" whose objects hold only "value", "name", "group", "aliases"
/// and "doc"; each code rebuilt in that member order, null members dropped.
Result<CodesetDocument> read_codeset_document(const Scalar& value);
/// The code-set document of a stored set: "codes" (its text decoded), then "name".
Result<Scalar> codeset_document(std::string_view key, std::string_view text);

/// Files a read code set under its key: the MsgCat guard, an equal text
/// accepted, a different one the conflict "one FIX code set per name".
Status file_codeset_document(FixRegistry& registry, std::string_view name, std::string text);
/// Files a definition read from storage that must be new: a held name or
/// identifier is the conflict "free FIX definition name".
Status file_new_definition(FixRegistry& registry, DefinitionKind kind, tessmar::Field field);
/// Whether a stored component or group stands for one of the system's own
/// definitions, which the registry builds itself.
bool keeps_own_definition(const FixRegistry& registry, DefinitionKind kind, const tessmar::Field& field);
/// Links the pending components and groups and files them with their tags,
/// derived where absent. With a folder, a linking failure names the
/// definition's document.
Status file_folder_definitions(FixRegistry& registry, const std::map<DefinitionKey, tessmar::Field>& pending,
                               const iobase::IOBase* folder);

/// The registry a registry folder holds; a missing or empty folder reads as a
/// fresh registry. Never writes.
Result<FixRegistry> from_folder(const iobase::IOBase& location);

/// What a commit moved.
struct CommitReport {
  /// The relative paths written, in path order.
  std::vector<std::string> written;
  /// The relative paths removed, and the prefixes of kind folders removed whole.
  std::vector<std::string> removed;
  /// The documents that already held exactly these bytes.
  std::uint64_t skipped = 0;
};

/// Every document the registry populates, by relative path, in path order.
Result<std::map<std::string, Scalar>> folder_documents(const FixRegistry& registry);

/// Writes the registry into a registry folder: only the documents whose bytes
/// would change, then the sweep of what no definition populates any more.
Result<CommitReport> commit(const FixRegistry& registry, const iobase::IOBase& location);

/// The registry one registry JSON document describes.
Result<FixRegistry> from_json_value(const Scalar& value);
/// `from_json_value` of a text decoded under `kDocumentLimits`.
Result<FixRegistry> from_json(std::string_view text);
/// The registry JSON document: "codesets", "components", "fields", "groups", compact.
Result<std::string> into_json(const FixRegistry& registry);
/// Folds the registry JSON document a file holds into the registry; answers
/// (added, merged). Decode and build failures name the file.
Result<std::pair<std::uint64_t, std::uint64_t>> add_json_file(FixRegistry& registry, const iobase::IOBase& file);

}  // namespace tessmar::fix::store
