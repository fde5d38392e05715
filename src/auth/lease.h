// A credential lease: the last credential a source gave, handed out while it
// is fresh and renewed on the requesting thread when it is not, with failures
// and empty answers remembered for a while so a misconfigured client does not
// ask its source on every request.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "auth/instant.h"
#include "error/error.h"
#include "log/log.h"

namespace tessmar::auth {

/// A bearer token and its expiry.
struct BearerToken {
  std::string token;
  std::optional<Instant> expiry;
};

/// What a lease is called in its warning and how it times renewals.
struct LeaseTiming {
  StaticText label;
  Duration renewal_margin;     ///< a credential is fresh while now + margin is before its expiry
  Duration retry_delay;        ///< no new ask within this after a failure or a credential inside the margin
  Duration anonymous_recheck;  ///< no new ask within this after the source found nothing
};

inline constexpr LeaseTiming kAwsLeaseTiming{"AWS credential set", {900, 0}, {30, 0}, {300, 0}};
inline constexpr LeaseTiming kGoogleLeaseTiming{"Google bearer token", {300, 0}, {30, 0}, {30, 0}};
inline constexpr LeaseTiming kAzureLeaseTiming{"Azure bearer token", {300, 0}, {30, 0}, {30, 0}};

/// The text a lease keeps of a failure: an input-output error's own message
/// (not its display, whose prefix the back-off error would repeat), the
/// display of any other error.
std::string lease_failure_text(const Error& failure);

/// The error answered in back-off: permission denied with the kept text.
Error lease_back_off_error(const std::string& text);

/// Logs that a renewal failed while the held credential still stands.
void log_kept_credential(StaticText label, const std::string& failure);

/// A lease over a credential type with an `expiry` member
/// (`std::optional<Instant>`). Every operation takes the lock; the source
/// runs under it, so any number of waiting callers cause one renewal.
template <class Credential>
class Lease {
 public:
  explicit Lease(LeaseTiming timing) : timing_(timing) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  const LeaseTiming& timing() const { return timing_; }

  /// A copy of a fresh credential, nothing, or an error. `source` is called
  /// as `Result<std::optional<Credential>>()` when the lease must renew.
  template <class Source>
  Result<std::optional<Credential>> acquire(Source&& source, Instant now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool in_back_off = back_off_until_ && now < *back_off_until_;
    if (!held_) {
      if (anonymous_until_ && now < *anonymous_until_) return std::optional<Credential>();
      if (in_back_off && last_failure_) return lease_back_off_error(*last_failure_);
    } else {
      if (!held_->expiry) return std::optional<Credential>(*held_);
      const auto margin_end = checked_add(now, timing_.renewal_margin);
      if (margin_end && *margin_end < *held_->expiry) return std::optional<Credential>(*held_);
      if (now < *held_->expiry && in_back_off) return std::optional<Credential>(*held_);
      if (in_back_off && last_failure_) return lease_back_off_error(*last_failure_);
    }
    Result<std::optional<Credential>> answer = source();
    const bool held_valid = held_ && (!held_->expiry || now < *held_->expiry);
    if (!answer.ok()) {
      back_off_until_ = saturating_add(now, timing_.retry_delay);
      last_failure_ = lease_failure_text(answer.error());
      if (held_valid) {
        log_kept_credential(timing_.label, *last_failure_);
        return std::optional<Credential>(*held_);
      }
      return std::move(answer).error();
    }
    std::optional<Credential> obtained = std::move(answer).value();
    if (!obtained) {
      if (held_valid) {
        back_off_until_ = saturating_add(now, timing_.retry_delay);
        return std::optional<Credential>(*held_);
      }
      held_.reset();
      anonymous_until_ = saturating_add(now, timing_.anonymous_recheck);
      return std::optional<Credential>();
    }
    file(*obtained, now);
    return obtained;
  }

  /// Empties the lease: no credential, no remembered failure or wait.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.reset();
    last_failure_.reset();
    anonymous_until_.reset();
    back_off_until_.reset();
  }

  /// A copy of the held credential, if any.
  std::optional<Credential> held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }

 private:
  // Called with the lock held.
  void file(const Credential& obtained, Instant now) {
    bool inside_margin = false;
    if (obtained.expiry) {
      const auto margin_end = checked_add(now, timing_.renewal_margin);
      inside_margin = !margin_end || !(*margin_end < *obtained.expiry);
    }
    if (inside_margin) {
      back_off_until_ = saturating_add(now, timing_.retry_delay);
    } else {
      back_off_until_.reset();
    }
    last_failure_.reset();
    anonymous_until_.reset();
    held_ = obtained;
  }

  const LeaseTiming timing_;
  mutable std::mutex mutex_;
  std::optional<Credential> held_;
  std::optional<std::string> last_failure_;
  std::optional<Instant> anonymous_until_;
  std::optional<Instant> back_off_until_;
};

}  // namespace tessmar::auth
