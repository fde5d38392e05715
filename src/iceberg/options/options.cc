// The readers of the table options: the explicit value, else the table
// property, else the current schema root's "ICEBERG:" entry of the same name.
#include "iceberg/options/options.h"
#include "iceberg/staging/data_files.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

#include "datatype/hash_sink.h"
#include "field/field.h"
#include "fs/location.h"
#include "iceberg/table_metadata.h"
#include "parallel/processors.h"
#include "unicode/unicode.h"

namespace tessmar::iceberg {
namespace {

// One row per numeric option, in declared order.
struct NumericOption {
  // Looked up exactly as written among the table properties first, then with "ICEBERG:" in front
  // of it in the schema root's metadata.
  std::string_view property;
  // Placed between "expected " and ", got " in the error text, so it has to read as a noun phrase.
  std::string_view what;
  // The largest accepted value, itself included. Rows whose option field is 32 bits wide carry
  // kU32Max, which is what keeps the later narrowing in numeric exact.
  std::uint64_t max;
  // True where a property text of 0 is an error, not a setting. It is tested after parsing, so
  // "0", "+0" and "000" are all refused.
  bool zero_refused;
};

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Each enumerator is the index of its row in kNumeric, so both lists must keep the same order. A
// swapped pair would still compile, but would read one option under another's property name and
// limits.
enum class Numeric : std::uint8_t {
  Retries,
  MinWait,
  MaxWait,
  TotalTimeout,
  TargetFileSize,
  ReadParallelism,
  MinFiles,
  MinFileSize,
  WriteParallelism,
  CompactInterval,
};

constexpr std::array<NumericOption, 10> kNumeric{{
    {"commit.retry.num-retries", "a whole number of retries", kU32Max, false},
    {"commit.retry.min-wait-ms", "a whole number of milliseconds", kU64Max, false},
    {"commit.retry.max-wait-ms", "a whole number of milliseconds", kU64Max, false},
    {"commit.retry.total-timeout-ms", "a whole number of milliseconds", kU64Max, false},
    {"write.target-file-size-bytes", "a positive byte count", kU64Max, true},
    {"read.parallelism", "a positive reader-thread count", kU64Max, true},
    {"read.parallel.min-files", "a whole number of files", kU64Max, false},
    {"read.parallel.min-file-size-bytes", "a whole number of bytes", kU64Max, false},
    {"write.parallelism", "a positive writer-thread count", kU64Max, true},
    {"write.auto-compact.commit-interval", "a whole number of commits", kU32Max, false},
}};
// Compares the declared array size with the last enumerator, here 10 with 9 + 1, so an enumerator
// inserted before CompactInterval without resizing the array stops the build. It does not check
// the order of the rows.
static_assert(kNumeric.size() == static_cast<std::size_t>(Numeric::CompactInterval) + 1);

constexpr std::string_view kStagingProperty = "write.staging";
constexpr std::string_view kStagingWhat = "off or a local folder";
constexpr std::string_view kFormatProperty = "write.format.default";
constexpr std::string_view kFormatWhat = "a data MIME type of parquet, avro, orc, or puffin";
// Kept in lower case because is_data_format lowers the extension before it searches here.
constexpr std::array<std::string_view, 4> kDataFormats{"avro", "orc", "parquet", "puffin"};

// Upper bound of the host-derived parallelism only. An explicit value or a property may go above
// it.
constexpr std::uint64_t kDefaultReadParallelismCap = 8;

// The key is the one the text was found under, so the message can point to either the table
// property or the schema entry.
Error option_error(std::string_view key, std::string_view what, std::string_view text) {
  return Error(err::InvalidMetadataValue{std::string(key), "expected " + std::string(what) + ", got " +
                                                               quoted_form(text)});
}

// The text exactly as stored: one leading "+", then ASCII digits only.
std::optional<std::uint64_t> parse_whole(std::string_view text, std::uint64_t max) {
  // Only one sign is dropped: "+5" gives 5, "++5" fails at the second sign, and "+" alone is empty
  // by the next check and gives none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since value * 10 + digit could wrap. With max
    // 4294967295 and value 429496729, a next digit 5 gives a bound of 429496729 and passes, while
    // 6 gives 429496728 and is refused. The subtraction cannot wrap because both limits in use are
    // far above 9.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Keeps three outcomes apart: no property is an empty success, a good text is its value, and a
// text that is malformed, too large or a refused 0 is an error. Callers can therefore apply a
// default only when nothing was stored.
Result<std::optional<std::uint64_t>> numeric_property(const TableMetadata& metadata, Numeric which) {
  const NumericOption& option = kNumeric[static_cast<std::size_t>(which)];
  TM_ASSIGN_OR_RETURN(std::optional<options::PropertyValue> found, options::lookup_property(metadata, option.property));
  if (!found) return std::optional<std::uint64_t>();
  const std::optional<std::uint64_t> value = parse_whole(found->value, option.max);
  if (!value || (option.zero_refused && *value == 0)) return option_error(found->key, option.what, found->value);
  return value;
}

// Shared body of the numeric readers: the member pointer picks the explicit field and the
// enumerator picks the property row. An explicit value returns unchanged before the metadata is
// touched, so a malformed property cannot fail a call that overrides it. T follows from the field,
// so the field and the row must agree in width.
template <class T>
Result<std::optional<T>> numeric(const ExplicitOptions& options, std::optional<T> IcebergOptions::*field,
                                 const TableMetadata& metadata, Numeric which) {
  if (options && (*options).*field) return (*options).*field;
  TM_ASSIGN_OR_RETURN(std::optional<std::uint64_t> value, numeric_property(metadata, which));
  if (!value) return std::optional<T>();
  // For the 32-bit fields the cast loses nothing, because their rows made parse_whole refuse
  // anything above kU32Max.
  return std::optional<T>(static_cast<T>(*value));
}

bool is_file_url(const Url& url) { return url.uri().scheme().is(KnownScheme::File); }

// Shows the URL with its credentials masked, as the error text may travel further than the setting
// itself.
Error staging_refusal(const Url& url) {
  return Error(err::InvalidMetadataValue{std::string(kStagingProperty),
                                         "expected " + std::string(kStagingWhat) + ", got " +
                                             fs::location::mask_credentials(url.text())});
}

Error data_type_refusal(const MimeType& mime) {
  return Error(err::InvalidMetadataValue{std::string(kFormatProperty),
                                         "expected " + std::string(kFormatWhat) + ", got " + std::string(mime.as_str())});
}

// Decides by the type's file extension, not by its MIME text, so a type without an extension is
// refused.
bool is_data_format(const MimeType& mime) {
  const std::optional<std::string_view> extension = mime.extension();
  if (!extension) return false;
  std::string lowered(*extension);
  // Folds ASCII letters only, independent of the locale, and leaves other bytes as they are.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return std::find(kDataFormats.begin(), kDataFormats.end(), lowered) != kDataFormats.end();
}

bool is_off(std::string_view text) {
  // The length is tested first, which makes the three index reads below valid and keeps longer
  // words such as "offline" from matching.
  if (text.size() != 3) return false;
  const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return lower(text[0]) == 'o' && lower(text[1]) == 'f' && lower(text[2]) == 'f';
}

std::string_view trim_blanks(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  // A text that is empty or all blanks has no first position, and substr would throw if given
  // npos. For " avro " the bounds are 1 and 4, giving a length of 4.
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// The lookups' own refusals are dropped: the caller names the property text.
std::optional<MimeType> data_type_of(std::string_view text) {
  const std::string_view trimmed = trim_blanks(text);
  // A slash decides how the text is read: with one it is taken as a full MIME type, without one as
  // a file extension such as "parquet".
  Result<MimeType> found = trimmed.find('/') != std::string_view::npos ? MimeType::from_essence(trimmed)
                                                                        : MimeType::from_extension(trimmed);
  // A type that the lookup knows but that is not one of the four data formats ends as none too, so
  // the caller reports both cases alike.
  if (!found.ok() || !is_data_format(*found)) return std::nullopt;
  return *found;
}

}  // namespace

// The order and width of these writes determine the hash. Reordering fields, or feeding a 32-bit
// field through the 64-bit writer, would change the value for the same options.
void IcebergOptions::hash(HashSink& sink) const {
  const auto u64 = [&](std::uint64_t v) { sink.write_u64(v); };
  const auto u32 = [&](std::uint32_t v) { sink.write_u32(v); };
  sink.write_optional(commit_retries, u32);
  // These eight fields are adjacent in declared order and share one type, which lets a loop over
  // pointers stand for eight calls. A new field of another type has to be written outside the
  // list, at its own place.
  for (const auto* option : {&commit_min_backoff_ms, &commit_max_backoff_ms, &commit_total_timeout_ms,
                             &target_file_size, &read_parallelism, &read_parallel_min_files,
                             &read_parallel_min_file_size, &write_parallelism}) {
    sink.write_optional(*option, u64);
  }
  sink.write_optional(write_staging, [&](const WriteStaging& staging) {
    // The choice goes in before the folder, so staging set to off and staging set to a folder feed
    // different data, and both differ from staging left unset.
    sink.write_choice(staging.folder ? 1 : 0);
    if (staging.folder) staging.folder->uri().hash(sink);
  });
  sink.write_optional(compact_after_commits, u32);
  sink.write_optional(data_mime_type, [&](const MimeType& mime) { sink.write_text(mime.as_str()); });
}

// The qualified name is needed: inside the class a plain stable_hash would find this member, which
// takes no argument.
std::uint64_t IcebergOptions::stable_hash() const { return tessmar::stable_hash(*this); }

Status IcebergOptions::set_positive(Positive which, std::uint64_t value) {
  struct Refusal {
    std::string_view property;
    std::string_view message;
    std::optional<std::uint64_t> IcebergOptions::*field;
  };
  // Indexed by Positive, so the rows must stay in the order of its enumerators. Each row ties the
  // property named in the error to the field that receives the value.
  static constexpr std::array<Refusal, 3> kRefusals{{
      {"write.target-file-size-bytes", "expected a positive byte count, got 0", &IcebergOptions::target_file_size},
      {"read.parallelism", "expected at least one reader thread, got 0", &IcebergOptions::read_parallelism},
      {"write.parallelism", "expected at least one writer thread, got 0", &IcebergOptions::write_parallelism},
  }};
  const Refusal& refusal = kRefusals[static_cast<std::size_t>(which)];
  // Returns before the assignment below, which is how a refused 0 leaves the earlier value in
  // place.
  if (value == 0) return Error(err::InvalidMetadataValue{std::string(refusal.property), std::string(refusal.message)});
  this->*refusal.field = value;
  return ok_status();
}

namespace {

// Orders unset before set, as false compares less than true. The comparator runs only when both
// sides hold a value, so it may use them without checking.
template <class T, class Cmp>
std::strong_ordering compare_set(const std::optional<T>& a, const std::optional<T>& b, Cmp&& cmp) {
  if (a.has_value() != b.has_value()) return a.has_value() <=> b.has_value();
  return a ? cmp(*a, *b) : std::strong_ordering::equal;
}

}  // namespace

std::strong_ordering IcebergOptions::compare(const IcebergOptions& a, const IcebergOptions& b) {
  const auto numbers = [](auto x, auto y) { return x <=> y; };
  if (auto c = compare_set(a.commit_retries, b.commit_retries, numbers); c != 0) return c;
  // The list follows the declared order, and the first differing field decides. Moving an entry
  // would change how options sort, though not which ones compare equal.
  for (const auto field : {&IcebergOptions::commit_min_backoff_ms, &IcebergOptions::commit_max_backoff_ms,
                           &IcebergOptions::commit_total_timeout_ms, &IcebergOptions::target_file_size,
                           &IcebergOptions::read_parallelism, &IcebergOptions::read_parallel_min_files,
                           &IcebergOptions::read_parallel_min_file_size, &IcebergOptions::write_parallelism}) {
    if (auto c = compare_set(a.*field, b.*field, numbers); c != 0) return c;
  }
  // Called only when both sides have staging set, so an empty folder here means off and not unset.
  const auto stagings = [](const WriteStaging& x, const WriteStaging& y) {
    if (x.folder.has_value() != y.folder.has_value()) return x.folder.has_value() <=> y.folder.has_value();
    return x.folder ? x.folder->uri() <=> y.folder->uri() : std::strong_ordering::equal;
  };
  if (auto c = compare_set(a.write_staging, b.write_staging, stagings); c != 0) return c;
  if (auto c = compare_set(a.compact_after_commits, b.compact_after_commits, numbers); c != 0) return c;
  return compare_set(a.data_mime_type, b.data_mime_type,
                     [](const MimeType& x, const MimeType& y) { return x.as_str() <=> y.as_str(); });
}

namespace options {

// Scans the properties in order and stops at the first exact, case-sensitive match. The returned
// value is a view into the metadata, which must outlive the result, while the key is an owned
// copy.
Result<std::optional<PropertyValue>> lookup_property(const TableMetadata& metadata, std::string_view name) {
  for (const auto& [key, value] : metadata.properties) {
    if (key == name) return std::optional<PropertyValue>(PropertyValue{std::string(name), value});
  }
  // Reached only when no table property matched. A failure to find the current schema is passed on
  // as an error and not treated as an absent option.
  TM_ASSIGN_OR_RETURN(const Field* schema, metadata.current_schema());
  std::string key = "ICEBERG:" + std::string(name);
  const std::optional<std::string_view> value = schema->metadata().get_by_key(key);
  if (!value) return std::optional<PropertyValue>();
  return std::optional<PropertyValue>(PropertyValue{std::move(key), *value});
}

// One of two readers with a 32-bit result: a property of 4294967296 is an error here, not a
// wrapped 0.
Result<std::optional<std::uint32_t>> commit_num_retries(const ExplicitOptions& options, const TableMetadata& metadata) {
  return numeric(options, &IcebergOptions::commit_retries, metadata, Numeric::Retries);
}
// The option field says backoff where the property and this reader say wait; both mean the same
// setting in milliseconds.
Result<std::optional<std::uint64_t>> commit_min_wait_ms(const ExplicitOptions& options, const TableMetadata& metadata) {
  return numeric(options, &IcebergOptions::commit_min_backoff_ms, metadata, Numeric::MinWait);
}
Result<std::optional<std::uint64_t>> commit_max_wait_ms(const ExplicitOptions& options, const TableMetadata& metadata) {
  return numeric(options, &IcebergOptions::commit_max_backoff_ms, metadata, Numeric::MaxWait);
}
Result<std::optional<std::uint64_t>> commit_total_timeout_ms(const ExplicitOptions& options,
                                                             const TableMetadata& metadata) {
  return numeric(options, &IcebergOptions::commit_total_timeout_ms, metadata, Numeric::TotalTimeout);
}
Result<std::optional<std::uint64_t>> read_parallelism(const ExplicitOptions& options, const TableMetadata& metadata) {
  return numeric(options, &IcebergOptions::read_parallelism, metadata, Numeric::ReadParallelism);
}
Result<std::optional<std::uint64_t>> read_parallel_min_files(const ExplicitOptions& options,
                                                             const TableMetadata& metadata) {
  return numeric(options, &IcebergOptions::read_parallel_min_files, metadata, Numeric::MinFiles);
}
Result<std::optional<std::uint64_t>> read_parallel_min_file_size(const ExplicitOptions& options,
                                                                 const TableMetadata& metadata) {
  return numeric(options, &IcebergOptions::read_parallel_min_file_size, metadata, Numeric::MinFileSize);
}
Result<std::optional<std::uint64_t>> write_parallelism(const ExplicitOptions& options, const TableMetadata& metadata) {
  return numeric(options, &IcebergOptions::write_parallelism, metadata, Numeric::WriteParallelism);
}
Result<std::optional<std::uint32_t>> auto_compact_interval(const ExplicitOptions& options,
                                                           const TableMetadata& metadata) {
  return numeric(options, &IcebergOptions::compact_after_commits, metadata, Numeric::CompactInterval);
}

// An explicit setting, off included, wins without a lookup. An empty result means nobody chose,
// which differs from a stored WriteStaging with no folder.
Result<std::optional<WriteStaging>> write_staging(const ExplicitOptions& options, const TableMetadata& metadata) {
  if (options && options->write_staging) return options->write_staging;
  TM_ASSIGN_OR_RETURN(std::optional<PropertyValue> found, lookup_property(metadata, kStagingProperty));
  if (!found) return std::optional<WriteStaging>();
  // Every refusal of the text reads as this option's own error.
  Result<WriteStaging> staging = parse_staging(found->value);
  // Replaces whatever error parse_staging gave with one that carries the key the text was found
  // under, possibly the "ICEBERG:" one. The stored text is masked before it is quoted, since it
  // may be a URL with credentials.
  if (!staging.ok() || (staging->folder && !is_file_url(*staging->folder))) {
    return option_error(found->key, kStagingWhat, fs::location::mask_credentials(found->value));
  }
  return std::optional<WriteStaging>(std::move(*staging));
}

Result<std::optional<MimeType>> write_format_default(const ExplicitOptions& options, const TableMetadata& metadata) {
  if (options && options->data_mime_type) return options->data_mime_type;
  TM_ASSIGN_OR_RETURN(std::optional<PropertyValue> found, lookup_property(metadata, kFormatProperty));
  if (!found) return std::optional<MimeType>();
  const std::optional<MimeType> mime = data_type_of(found->value);
  // data_type_of gives no reason for a refusal, so the error is built here from the key and the
  // untrimmed text.
  if (!mime) return option_error(found->key, kFormatWhat, found->value);
  return mime;
}

std::uint64_t host_parallelism() {
  // Keeps the count in 1 to 8: a reported 0 becomes 1, 6 stays 6, and 64 becomes 8.
  return std::clamp<std::uint64_t>(parallel::available_processors(), 1, kDefaultReadParallelismCap);
}

Result<WriteStaging> parse_staging(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  if (is_off(trimmed)) return WriteStaging{};
  // The lambda gives the macro its own function to return from. A text that does not parse as a
  // URI then leaves an error in url, and parse_staging goes on to try it as a path.
  Result<Url> url = [&]() -> Result<Url> {
    TM_ASSIGN_OR_RETURN(Uri uri, Uri::parse(trimmed));
    return Url::from_uri(std::move(uri));
  }();
  if (!url.ok()) {
    // Second reading, as a local path. From here the path's error is the one returned, and the
    // error of the URL attempt is dropped.
    TM_ASSIGN_OR_RETURN(const Uri path, Uri::from_path(trimmed));
    url = path.locator();
    if (!url.ok()) return url.error();
  }
  // Applies to both readings. A text that is a valid URL of another scheme is refused here and is
  // not retried as a path.
  if (!is_file_url(*url)) return staging_refusal(*url);
  return WriteStaging{std::move(*url)};
}

// Leaves an option empty when neither source sets it, so a caller can still tell an unset option
// from one set to its default value. When several properties are malformed, the order of these
// calls decides which error is reported.
Result<IcebergOptions> resolve_all(const ExplicitOptions& options, const TableMetadata& metadata) {
  IcebergOptions found;
  TM_ASSIGN_OR_RETURN(found.commit_retries, commit_num_retries(options, metadata));
  TM_ASSIGN_OR_RETURN(found.commit_min_backoff_ms, commit_min_wait_ms(options, metadata));
  TM_ASSIGN_OR_RETURN(found.commit_max_backoff_ms, commit_max_wait_ms(options, metadata));
  TM_ASSIGN_OR_RETURN(found.commit_total_timeout_ms, commit_total_timeout_ms(options, metadata));
  TM_ASSIGN_OR_RETURN(found.target_file_size, IcebergOptions::target_file_size_bytes(options, metadata));
  TM_ASSIGN_OR_RETURN(found.read_parallelism, read_parallelism(options, metadata));
  TM_ASSIGN_OR_RETURN(found.read_parallel_min_files, read_parallel_min_files(options, metadata));
  TM_ASSIGN_OR_RETURN(found.read_parallel_min_file_size, read_parallel_min_file_size(options, metadata));
  TM_ASSIGN_OR_RETURN(found.write_parallelism, write_parallelism(options, metadata));
  TM_ASSIGN_OR_RETURN(found.write_staging, write_staging(options, metadata));
  TM_ASSIGN_OR_RETURN(found.compact_after_commits, auto_compact_interval(options, metadata));
  TM_ASSIGN_OR_RETURN(found.data_mime_type, write_format_default(options, metadata));
  return found;
}

}  // namespace options

Result<std::optional<std::uint64_t>> IcebergOptions::target_file_size_bytes(const ExplicitOptions& options,
                                                                            const TableMetadata& metadata) {
  return numeric(options, &IcebergOptions::target_file_size, metadata, Numeric::TargetFileSize);
}

// Resolves all four settings before changing the policy, which starts out holding the defaults.
// Each value_or falls back to the policy's own current value, so the defaults are written once, in
// CommitRetryPolicy.
Result<CommitRetryPolicy> IcebergOptions::commit_retry_policy(const ExplicitOptions& options,
                                                              const TableMetadata& metadata) {
  CommitRetryPolicy policy;
  TM_ASSIGN_OR_RETURN(const std::optional<std::uint32_t> retries, options::commit_num_retries(options, metadata));
  TM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> min_wait, options::commit_min_wait_ms(options, metadata));
  TM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> max_wait, options::commit_max_wait_ms(options, metadata));
  TM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> total, options::commit_total_timeout_ms(options, metadata));
  policy.retries = retries.value_or(policy.retries);
  policy.min_wait_ms = min_wait.value_or(policy.min_wait_ms);
  policy.max_wait_ms = max_wait.value_or(policy.max_wait_ms);
  policy.total_timeout_ms = total.value_or(policy.total_timeout_ms);
  return policy;
}

Result<ReadOptions> IcebergOptions::read_options(const ExplicitOptions& options, const TableMetadata& metadata) {
  ReadOptions read;
  TM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> parallelism, options::read_parallelism(options, metadata));
  if (parallelism) {
    // Caps the value before the cast, which matters where size_t has 32 bits: 5000000000 becomes
    // 4294967295 there, not the wrapped 705032704.
    read.parallelism = static_cast<std::size_t>(std::min<std::uint64_t>(*parallelism, SIZE_MAX));
  } else {
    // Asks the host only when neither an explicit value nor a property was found. The lower bound
    // keeps ReadOptions' rule of at least 1.
    read.parallelism = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(parallel::available_processors(), 1, kDefaultReadParallelismCap));
  }
  TM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> min_files, options::read_parallel_min_files(options, metadata));
  TM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> min_size,
                      options::read_parallel_min_file_size(options, metadata));
  read.min_files = min_files.value_or(read.min_files);
  read.min_file_size = min_size.value_or(read.min_file_size);
  return read;
}

Result<WriteOptions> IcebergOptions::write_options(const ExplicitOptions& options, const TableMetadata& metadata) {
  WriteOptions write;
  // Must come first, because the write parallelism below falls back to the read parallelism
  // resolved here. It also means a malformed read property fails the resolution of a write.
  TM_ASSIGN_OR_RETURN(write.read, read_options(options, metadata));
  TM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> parallelism, options::write_parallelism(options, metadata));
  // With nothing set for writing and a read parallelism of 8, this gives 8. The lower bound covers
  // a 0 assigned straight to the option fields, which are public and do not go through
  // set_positive.
  write.write_parallelism = std::max<std::uint64_t>(parallelism.value_or(write.read.parallelism), 1);
  // Stored while still optional, so the write settings keep the difference between staging never
  // chosen and staging turned off.
  TM_ASSIGN_OR_RETURN(write.staging, options::write_staging(options, metadata));
  TM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> target, target_file_size_bytes(options, metadata));
  // Assigned only when found, so that the default already held by the new WriteOptions stays
  // otherwise. The data type below is handled the same way.
  if (target) write.target_file_size = *target;
  TM_ASSIGN_OR_RETURN(const std::optional<MimeType> mime, options::write_format_default(options, metadata));
  if (mime) write.data_mime_type = *mime;
  return write;
}

// The check runs before the move, so a refusal leaves the stored value untouched. Staging without
// a folder passes and is stored as an explicit off, which then overrides the table property.
Status IcebergOptions::parse_write_staging(WriteStaging staging) {
  if (staging.folder && !is_file_url(*staging.folder)) return staging_refusal(*staging.folder);
  write_staging = std::move(staging);
  return ok_status();
}

Status IcebergOptions::parse_data_mime_type(MimeType mime) {
  // Uses the same test as the property reader, so both sources accept the same set of types.
  if (!is_data_format(mime)) return data_type_refusal(mime);
  data_mime_type = mime;
  return ok_status();
}

}  // namespace tessmar::iceberg
