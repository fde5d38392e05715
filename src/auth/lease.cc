/*
 * Turns a failed renewal into the text a lease keeps, then wraps that text as a permission error
 * during back-off or logs it while the held credential stands.
 */
#include "auth/lease.h"

namespace tessmar::auth {

std::string lease_failure_text(const Error& failure) {
  if (const auto* io = failure.as<err::Io>()) return io->error.display();
  return failure.display();
}

Error lease_back_off_error(const std::string& text) {
  return err::Io{IoError::with_message(IoKind::PermissionDenied, text)};
}

void log_kept_credential(StaticText label, const std::string& failure) {
  TM_LOG(Warn, "tessmar::auth::lease",
         "keeping the " + std::string(label.view()) + " in hand, which still stands: obtaining another failed: " +
             failure);
}

}  // namespace tessmar::auth
