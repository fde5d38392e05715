#include "xxhash/state.h"

#include <new>

// The XXH3 entries pick their vector loop once per process.
#include "xxhash/xxh3_entries_internal.h"

#include "digest/digest_algorithm.h"
#include "error/internal_fault.h"
#include "xxhash/vector_state_internal.h"

namespace tessmar {
namespace {

static_assert(sizeof(XXH32_state_t) == 48 && alignof(XXH32_state_t) <= 8);
static_assert(sizeof(XXH64_state_t) == 88 && alignof(XXH64_state_t) <= 8);
static_assert(sizeof(XXH3_state_t) == 576 && alignof(XXH3_state_t) == 64);
static_assert(XXH3_SECRET_SIZE_MIN == digest_algorithm::kSecretMinimum);

// Up to this many bytes XXH3 digests with the seed and never reads a secret.
constexpr std::uint64_t kMidsizeMax = 240;

constexpr StaticText kStoredSecret =
    "internal error: entered unreachable code: the secret was validated before it was stored";

template <class T>
T* as(unsigned char* storage) {
  return std::launder(reinterpret_cast<T*>(storage));
}
template <class T>
const T* as(const unsigned char* storage) {
  return std::launder(reinterpret_cast<const T*>(storage));
}

}  // namespace

Xxh32::Xxh32(std::uint32_t seed) : seed_(seed) { clear(); }
void Xxh32::write(const void* data, std::size_t size) { XXH32_update(as<XXH32_state_t>(state_), data, size); }
std::uint32_t Xxh32::finish() const { return XXH32_digest(as<XXH32_state_t>(state_)); }
void Xxh32::clear() { XXH32_reset(as<XXH32_state_t>(state_), seed_); }

Xxh64::Xxh64(std::uint64_t seed) : seed_(seed) { clear(); }
void Xxh64::write(const void* data, std::size_t size) { XXH64_update(as<XXH64_state_t>(state_), data, size); }
std::uint64_t Xxh64::finish() const { return XXH64_digest(as<XXH64_state_t>(state_)); }
void Xxh64::clear() { XXH64_reset(as<XXH64_state_t>(state_), seed_); }

namespace xxhash::detail {

void* Xxh3Core::state() { return as<XXH3_state_t>(state_); }
const void* Xxh3Core::state() const { return as<XXH3_state_t>(state_); }

Xxh3Core::Xxh3Core(std::uint64_t seed, std::shared_ptr<const std::string> secret, bool wide)
    : secret_(std::move(secret)), seed_(seed), wide_(wide) {
  // A seeded reset compares against the seed already in the state.
  XXH3_INITSTATE(static_cast<XXH3_state_t*>(state()));
  clear();
}

Xxh3Core::Xxh3Core(const Xxh3Core& other) : secret_(other.secret_), seed_(other.seed_), wide_(other.wide_) {
  XXH3_state_t* s = static_cast<XXH3_state_t*>(state());
  XXH3_copyState(s, static_cast<const XXH3_state_t*>(other.state()));
  // The copy refers to the secret through its own share of the storage.
  if (secret_) s->extSecret = reinterpret_cast<const unsigned char*>(secret_->data());
}

Xxh3Core& Xxh3Core::operator=(const Xxh3Core& other) {
  if (this == &other) return *this;
  secret_ = other.secret_;
  seed_ = other.seed_;
  wide_ = other.wide_;
  XXH3_state_t* s = static_cast<XXH3_state_t*>(state());
  XXH3_copyState(s, static_cast<const XXH3_state_t*>(other.state()));
  if (secret_) s->extSecret = reinterpret_cast<const unsigned char*>(secret_->data());
  return *this;
}

Xxh3Core::~Xxh3Core() = default;

void Xxh3Core::write(const void* data, std::size_t size) {
  XXH3_state_t* s = static_cast<XXH3_state_t*>(state());
  if (wide_) {
    xxhash::internal::xxh3_128_update(s, data, size);
  } else {
    xxhash::internal::xxh3_64_update(s, data, size);
  }
  // A write that fills the state's buffer runs the vectorised loop.
  if (s->bufferedSize < size) internal::settle_vector_state();
}

void Xxh3Core::clear() {
  XXH3_state_t* s = static_cast<XXH3_state_t*>(state());
  if (secret_) {
    // The state refers to the stored secret in place. The seed is never handed
    // to the library with it: short input is answered from the seed alone.
    if (secret_->size() < digest_algorithm::kSecretMinimum) internal_fault(kStoredSecret);
    const XXH_errorcode rc = wide_ ? XXH3_128bits_reset_withSecret(s, secret_->data(), secret_->size())
                                   : XXH3_64bits_reset_withSecret(s, secret_->data(), secret_->size());
    if (rc != XXH_OK) internal_fault(kStoredSecret);
  } else if (seed_ != 0) {
    if (wide_) {
      XXH3_128bits_reset_withSeed(s, seed_);
    } else {
      XXH3_64bits_reset_withSeed(s, seed_);
    }
  } else if (wide_) {
    XXH3_128bits_reset(s);
  } else {
    XXH3_64bits_reset(s);
  }
}

std::uint64_t Xxh3Core::finish64() const {
  const XXH3_state_t* s = static_cast<const XXH3_state_t*>(state());
  // Until its input passes 240 bytes the state still holds all of it.
  if (secret_ && s->totalLen <= kMidsizeMax) {
    return xxhash::internal::xxh3_64_seeded(s->buffer, static_cast<std::size_t>(s->totalLen), seed_);
  }
  return XXH3_64bits_digest(s);
}

void Xxh3Core::finish128(std::uint64_t& high, std::uint64_t& low) const {
  const XXH3_state_t* s = static_cast<const XXH3_state_t*>(state());
  const XXH128_hash_t h = secret_ && s->totalLen <= kMidsizeMax
                              ? xxhash::internal::xxh3_128_seeded(s->buffer, static_cast<std::size_t>(s->totalLen), seed_)
                              : XXH3_128bits_digest(s);
  high = h.high64;
  low = h.low64;
}

Result<std::shared_ptr<const std::string>> Xxh3Core::stored_secret(std::string_view secret, StaticText algorithm) {
  if (secret.size() < digest_algorithm::kSecretMinimum) {
    return Error(err::InvalidSecret{algorithm, digest_algorithm::kSecretMinimum, secret.size()});
  }
  return std::make_shared<const std::string>(secret);
}

}  // namespace xxhash::detail

Result<Xxh3> Xxh3::with_secret(std::uint64_t seed, std::string_view secret) {
  TM_ASSIGN_OR_RETURN(auto stored, stored_secret(secret, "xxh3-64"));
  return Xxh3(seed, std::move(stored));
}

Result<Xxh128> Xxh128::with_secret(std::uint64_t seed, std::string_view secret) {
  TM_ASSIGN_OR_RETURN(auto stored, stored_secret(secret, "xxh3-128"));
  return Xxh128(seed, std::move(stored));
}

}  // namespace tessmar
