// The instrument identity pass over a message sequence: messages whose key
// was seen before are dropped (a resend dated by its OrigSendingTime), and
// the messages of one ISIN complete each other's CFI code and identifiers.
#pragma once

#include <memory>
#include <optional>
#include <vector>

namespace tessmar::fix {
class FixMsg;
}  // namespace tessmar::fix

namespace tessmar::securityid {

class IdentityPass {
 public:
  /// A pass over the messages, in the order given.
  explicit IdentityPass(std::vector<fix::FixMsg> messages);
  IdentityPass(IdentityPass&&) noexcept;
  IdentityPass& operator=(IdentityPass&&) noexcept;
  ~IdentityPass();

  /// The next message not seen before, completed from what the pass learned
  /// of its ISIN; none when the messages are exhausted. Never fails.
  std::optional<fix::FixMsg> next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// One step of the pass.
std::optional<fix::FixMsg> enrich_next(IdentityPass& pass);

}  // namespace tessmar::securityid
