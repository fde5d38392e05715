// Plans run from their own sources: targets opened as storage handles, the
// record settings their properties name, reads with the where, select and
// limit pushed into the record read, and the writes each verb selects.
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrow/root_schema.h"
#include "ascii/ascii_case.h"
#include "coding/content_coding.h"
#include "error/error.h"
#include "expression/grammar_function.h"
#include "expression/plan.h"
#include "fs/location.h"
#include "holder/io_base.h"
#include "iobase/record_options.h"
#include "iomedia/media_handles.h"
#include "iomedia/record_media.h"
#include "local/local_file.h"
#include "local/local_folder.h"
#include "local/local_path.h"
#include "media/partition/collect.h"
#include "media_type/media_type.h"
#include "s3/file/location.h"
#include "s3/file/s3_file.h"
#include "s3/folder/s3_folder.h"
#include "s3/properties.h"
#include "unicode/unicode.h"
#include "uri/parameters.h"
#include "uri/uri.h"
#include "zip/mount.h"

namespace tessmar::expression {
namespace {

using Batches = std::shared_ptr<::arrow::RecordBatchReader>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::uint8_t kPropertyCodingLevel = 6;

// A stream read through a handle, holding the handle for as long as the
// stream lives.
class HeldReader final : public ::arrow::RecordBatchReader {
 public:
  HeldReader(std::shared_ptr<iobase::IOBase> handle, Batches inner)
      : handle_(std::move(handle)), inner_(std::move(inner)), schema_(inner_->schema()) {}
  ~HeldReader() override { inner_.reset(); }

  std::shared_ptr<::arrow::Schema> schema() const override { return schema_; }
  ::arrow::Status ReadNext(std::shared_ptr<::arrow::RecordBatch>* out) override { return inner_->ReadNext(out); }
  ::arrow::Status Close() override { return inner_->Close(); }

 private:
  std::shared_ptr<iobase::IOBase> handle_;
  Batches inner_;
  std::shared_ptr<::arrow::Schema> schema_;
};

// The key of a media property: ASCII lower case, "-" read as "_", untrimmed.
std::string media_key(std::string_view key) {
  std::string out(key);
  for (char& c : out) c = c == '-' ? '_' : ascii::to_lower(c);
  return out;
}

bool is_media_type_key(std::string_view name) {
  return name == "mime_type" || name == "media_type" || name == "content_type";
}

// Whether the last media type the properties declare is a folder's. A value
// that does not parse declares nothing here; its opening refuses it later.
bool declares_folder(const Pairs& properties) {
  bool folder = false;
  for (const auto& [key, value] : properties) {
    if (!is_media_type_key(media_key(key))) continue;
    Result<MediaType> declared = MediaType::parse(value);
    if (declared.ok()) folder = declared->is_directory();
  }
  return folder;
}

Result<iobase::IOBase> open_by_scheme(const Url& url, const Pairs& properties) {
  const UriScheme& scheme = url.uri().scheme();
  if (scheme.is(KnownScheme::File)) {
    const std::optional<std::string_view> fragment = url.uri().fragment();
    if (fragment && !fragment->empty()) return zip::mount_location(url);
    // A folder named as one stays a folder before anything is stored in it,
    // so a write makes leaves beneath it rather than one file in its place.
    if (url.uri().path().ends_with('/') || declares_folder(properties)) {
      TM_ASSIGN_OR_RETURN(local::LocalFolder folder, local::LocalFolder::from_url(url));
      return iobase::IOBase(std::make_unique<local::LocalFolder>(std::move(folder)));
    }
    TM_ASSIGN_OR_RETURN(std::unique_ptr<local::LocalPath> path, local::LocalPath::from_url(url));
    return iobase::IOBase(std::move(path));
  }
  if (scheme.is_store_folder()) {
    // Everything a plan says about the store comes from outside: the
    // location's query and the properties alike are untrusted, so they can
    // name no credential source and their endpoint gets no credentials.
    std::vector<s3::Property> untrusted;
    if (const std::optional<std::string_view> query = url.uri().query()) {
      TM_ASSIGN_OR_RETURN(Parameters parameters, Parameters::parse_query(*query, true));
      for (const QueryPair& pair : parameters.pairs())
        untrusted.emplace_back(std::string(pair.key.view()), std::string(pair.value.view()));
    }
    for (const auto& [key, value] : properties) {
      if (!unicode::trim_white_space(value).empty()) untrusted.emplace_back(key, value);
    }
    TM_ASSIGN_OR_RETURN(s3::StoreOptions options, s3::options_from_sources(untrusted, {}));
    // A key prefix is named by its closing "/" or a folder media type;
    // anything else is one object, so no listing decides its role.
    if (url.uri().path().ends_with('/') || declares_folder(properties)) {
      TM_ASSIGN_OR_RETURN(std::unique_ptr<s3::S3Folder> folder, s3::handle_at<s3::S3Folder>(url, std::move(options)));
      return iobase::IOBase(std::move(folder));
    }
    TM_ASSIGN_OR_RETURN(std::unique_ptr<s3::S3File> object, s3::handle_at<s3::S3File>(url, std::move(options)));
    return iobase::IOBase(std::move(object));
  }
  return Error(err::Unsupported{StaticText::from_static("holding a location of this scheme"),
                                std::string(scheme.name())});
}

std::optional<std::uint64_t> read_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

const std::string* first_property(const Pairs& properties, std::string_view key) {
  for (const auto& [name, value] : properties) {
    if (name == key) return &value;
  }
  return nullptr;
}

Error property_refusal(std::string_view key, std::string_view expectation, std::string_view value) {
  return Error(err::InvalidRecord{"$.with." + std::string(key),
                                  "expected " + std::string(expectation) + ", got " + quoted_form(value)});
}

Batches empty_stream_of(std::shared_ptr<::arrow::Schema> schema) {
  auto reader = ::arrow::RecordBatchReader::Make({}, std::move(schema));
  return reader.ok() ? *reader : nullptr;
}

Result<Batches> empty_stream(const Field& root) {
  RecordResult<std::shared_ptr<::arrow::Schema>> schema = arrow_records::root_field_to_schema(root);
  if (!schema.ok()) return schema.error().into_error();
  return empty_stream_of(std::move(schema).value());
}

// Whether the select publishes every column the order-by keys read, so the
// sort may run after it and the select may stay in the read.
bool select_serves_keys(const Plan& plan) {
  std::vector<std::string> published;
  for (const Projection& projection : plan.selector.projections()) {
    published.push_back(projection.alias ? *projection.alias : projection.term.display());
  }
  for (const Ordering& key : plan.order_by) {
    for (const std::string& column : key.term.columns()) {
      bool found = false;
      for (const std::string& name : published) found = found || ascii::equal_ignore_case(name, column);
      if (!found) return false;
    }
  }
  return true;
}

// The stored rows a delete keeps: those whose where is false or unknown.
Term keep_predicate(const Term& where) {
  return Term::not_(Term::function_call(FunctionRef::of(GrammarFunction::Coalesce), {where, Term::literal_bool(false)}));
}

Status delete_matching_rows(const Plan& plan, iobase::IOBase& handle, iobase::RecordOptions options) {
  options.set_filter(keep_predicate(plan.filter));
  options.set_select(Selector());
  options.max_row_size.reset();
  // Every kept row is read before anything is written, so a failed read
  // leaves the stored rows as they were.
  TM_ASSIGN_OR_RETURN(Batches kept, handle.read_arrow_reader(options));
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::RecordBatch> rows,
                      media::partition::collect_reader_batches(std::move(kept)));
  iobase::RecordOptions write = options;
  write.set_filter(Term::literal_bool(true));
  return handle.overwrite_arrow_reader(iomedia::one_batch_reader(std::move(rows)), write);
}

// The handle's own record options. A folder holding no record file yet
// names no encoding of its own: its leaves take the default one.
Result<iobase::RecordOptions> starting_options(const iobase::IOHandle& handle) {
  Result<iobase::RecordOptions> own = handle.record_options();
  if (own.ok() || !handle.media_type().is_directory()) return own;
  return iobase::RecordOptions::default_for_media();
}

}  // namespace

Result<Url> Target::resolve_url() const {
  if (url != nullptr) return *url;
  return Error(err::InvalidRecord{"$.from", "expected a URL, or a base to resolve `" + location_text() +
                                                "` against; a catalog path names a handle only through the one "
                                                "it is given to"});
}

Result<iobase::IOBase> Target::open_handle() const {
  TM_ASSIGN_OR_RETURN(const Url location, resolve_url());
  TM_ASSIGN_OR_RETURN(iobase::IOBase handle, open_by_scheme(location, properties));
  std::optional<MediaType> declared;
  for (const auto& [key, value] : properties) {
    const std::string name = media_key(key);
    if (name == "codec" || name == "content_encoding") {
      TM_ASSIGN_OR_RETURN(const ContentCoding coding, parse_content_coding(value));
      handle = iobase::IOBase::with_coding(std::move(handle), coding, kPropertyCodingLevel);
    } else if (is_media_type_key(name)) {
      TM_ASSIGN_OR_RETURN(MediaType media_type, MediaType::parse(value));
      handle.set_media_type(media_type);
      declared = std::move(media_type);
    }
  }
  // The record medium of the declared type, over any coding declared.
  if (declared) return iomedia::into_media_by_type(std::move(handle), *declared);
  return iomedia::into_media(std::move(handle));
}

Result<std::optional<std::uint64_t>> Target::property_count(const Pairs& properties, std::string_view key,
                                                            std::string_view expectation) {
  const std::string* value = first_property(properties, key);
  if (value == nullptr) return std::optional<std::uint64_t>();
  const std::optional<std::uint64_t> count = read_count(unicode::trim_white_space(*value));
  if (!count) return property_refusal(key, expectation, *value);
  return count;
}

Result<iobase::RecordOptions> Target::record_options(const iobase::IOHandle& handle) const {
  TM_ASSIGN_OR_RETURN(iobase::RecordOptions options, starting_options(handle));
  if (const std::string* value = first_property(properties, "safe")) {
    const std::string_view flag = unicode::trim_white_space(*value);
    if (flag == "true") {
      options.safe = true;
    } else if (flag == "false") {
      options.safe = false;
    } else {
      return property_refusal("safe", "`true` or `false`", *value);
    }
  }
  struct CountSetting {
    std::string_view key;
    std::string_view expectation;
    std::optional<std::uint64_t> iobase::RecordOptions::*slot;
  };
  static const CountSetting kCounts[] = {
      {"batch_row_size", "a row count", &iobase::RecordOptions::batch_row_size},
      {"batch_byte_size", "a byte count", &iobase::RecordOptions::batch_byte_size},
      {"commit_row_size", "a row count", &iobase::RecordOptions::commit_row_size},
      {"max_row_size", "a row count", &iobase::RecordOptions::max_row_size},
      {"max_byte_size", "a byte count", &iobase::RecordOptions::max_byte_size},
  };
  for (const CountSetting& setting : kCounts) {
    TM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> count,
                        property_count(properties, setting.key, setting.expectation));
    if (count) options.*setting.slot = count;
  }
  return options;
}

Error Target::wrap_error(const Error& error) const {
  return Error(err::InvalidRecord{"$." + location_text(), fs::location::mask_credentials(error.display())});
}

Result<Batches> Plan::execute() const {
  if (const Plan* inner = from_plan()) {
    TM_ASSIGN_OR_RETURN(Batches source, inner->execute());
    return apply_reader(std::move(source));
  }
  const Target* target = from_target();
  if (target == nullptr) {
    TM_ASSIGN_OR_RETURN(const std::optional<Field> root, declared_root());
    if (!root) return apply_reader(empty_stream_of(::arrow::schema(::arrow::FieldVector{})));
    TM_ASSIGN_OR_RETURN(Batches source, empty_stream(*root));
    return apply_reader(std::move(source));
  }
  TM_ASSIGN_OR_RETURN(iobase::IOBase opened, target->open_handle());
  auto handle = std::make_shared<iobase::IOBase>(std::move(opened));

  // Order by and offset run after the read; the select goes with them when
  // a sort key needs a column it drops.
  Plan read = read_sections();
  Plan post = Plan::empty();
  if (!order_by.empty() || offset) {
    read.order_by.clear();
    read.limit.reset();
    read.offset.reset();
    post.order_by = order_by;
    post.limit = limit;
    post.offset = offset;
    if (!order_by.empty() && !selector.is_all() && !select_serves_keys(*this)) {
      read.selector = Selector();
      post.selector = selector;
    }
  }
  TM_ASSIGN_OR_RETURN(iobase::RecordOptions options, target->record_options(*handle));
  TM_TRY(options.set_plan(std::move(read)));
  Result<Batches> rows = handle->read_arrow_reader(options);
  if (!rows.ok()) return target->wrap_error(rows.error());
  Batches stream = std::make_shared<HeldReader>(handle, std::move(rows).value());
  TM_ASSIGN_OR_RETURN(stream, post.apply_read_sections(std::move(stream)));
  return apply_write(std::move(stream));
}

Result<Batches> Plan::apply_write(Batches reader) const {
  const Target* target = write != nullptr && write->target != nullptr ? write->target.get() : create.get();
  if (target == nullptr) {
    if (!schema) return reader;
    TM_ASSIGN_OR_RETURN(const Field input, arrow_records::root_field_from_schema("row", *reader->schema()));
    const bool typed = input.dtype().tag() == DataTypeTag::Struct && !input.dtype().children().empty();
    TM_ASSIGN_OR_RETURN(const Field declared, schema->declared_field(typed ? &input : nullptr, "row"));
    const Selector conform = Selector::from_field(declared);
    if (conform.empty()) return reader;
    TM_ASSIGN_OR_RETURN(const BoundSelector bound, conform.bind(input));
    return bound.into_reader(std::move(reader));
  }

  TM_ASSIGN_OR_RETURN(iobase::IOBase handle, target->open_handle());
  TM_ASSIGN_OR_RETURN(iobase::RecordOptions options, target->record_options(handle));
  TM_ASSIGN_OR_RETURN(const Field input, arrow_records::root_field_from_schema("row", *reader->schema()));
  Plan folded = Plan::empty();
  Field written = input;
  if (schema) {
    const bool typed = input.dtype().tag() == DataTypeTag::Struct && !input.dtype().children().empty();
    TM_ASSIGN_OR_RETURN(const Field declared, schema->declared_field(typed ? &input : nullptr, root_name()));
    folded.schema = Selector::from_field(declared);
    folded.create = create;
    folded.root_metadata = root_metadata;
    TM_ASSIGN_OR_RETURN(const std::optional<Field> root, folded.declared_root());
    if (root) written = *root;
  }
  const WriteVerb verb = write != nullptr ? write->verb : WriteVerb::InsertOverwrite;
  if (verb == WriteVerb::UpsertInto) {
    auto keys = std::make_shared<Write>();
    keys->verb = WriteVerb::UpsertInto;
    keys->merge_by = write->merge_by;
    folded.write = std::move(keys);
  }
  TM_TRY(options.set_plan(std::move(folded)));

  Status stored = [&]() -> Status {
    switch (verb) {
      case WriteVerb::InsertInto: return handle.append_arrow_reader(std::move(reader), options);
      case WriteVerb::InsertOverwrite: return handle.overwrite_arrow_reader(std::move(reader), options);
      case WriteVerb::UpsertInto: return handle.merge_arrow_reader(std::move(reader), options);
      case WriteVerb::DeleteFrom: {
        reader.reset();
        return delete_matching_rows(*this, handle, options);
      }
    }
    return handle.overwrite_arrow_reader(std::move(reader), options);
  }();
  if (!stored.ok()) return target->wrap_error(stored.error());
  return empty_stream(written);
}

}  // namespace tessmar::expression
