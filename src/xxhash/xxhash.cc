#include "xxhash/xxhash.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <new>

namespace tessmar {

struct Digester::State {
  XXH3_state_t xxh3;
};

namespace xxhash {

std::uint64_t xxh3_64(std::string_view bytes, std::uint64_t seed) {
  return XXH3_64bits_withSeed(bytes.data(), bytes.size(), seed);
}

}  // namespace xxhash

Digester::Digester() : state_(std::make_unique<State>()) {
  // The state is plain memory: XXH3_INITSTATE then the reset cannot fail.
  XXH3_INITSTATE(&state_->xxh3);
  XXH3_64bits_reset(&state_->xxh3);
}

Digester::~Digester() = default;

Digester::Digester(const Digester& other) : state_(std::make_unique<State>()) {
  XXH3_copyState(&state_->xxh3, &other.state_->xxh3);
}

Digester& Digester::operator=(const Digester& other) {
  if (this == &other) return *this;
  // A moved-from digester has no state of its own left to copy into.
  if (!state_) state_ = std::make_unique<State>();
  XXH3_copyState(&state_->xxh3, &other.state_->xxh3);
  return *this;
}

Digester::Digester(Digester&&) noexcept = default;
Digester& Digester::operator=(Digester&&) noexcept = default;

void Digester::update(std::string_view bytes) {
  XXH3_64bits_update(&state_->xxh3, bytes.data(), bytes.size());
}

void Digester::write_u8(std::uint8_t value) {
  const char byte = static_cast<char>(value);
  update(std::string_view(&byte, 1));
}

void Digester::write_u64_le(std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  update(std::string_view(bytes, 8));
}

std::uint64_t Digester::finish_u64() const { return XXH3_64bits_digest(&state_->xxh3); }

}  // namespace tessmar
