#pragma once

// What a service operation answers, before HTTP: a status with a JSON body, or a status with
// one of the service's error texts (written in the request's language by the HTTP layer).

#include <optional>
#include <string>

#include "base/error.h"
#include "server/messages.h"

namespace lanjian::server {

struct Answer {
  int status = 200;
  std::string body;  // JSON text of a successful answer
  std::optional<Message> error;
  // When the service is too busy for the request now: the seconds after which to try again
  // (the answer's Retry-After); 0 when the answer says nothing of it.
  int retry_after_seconds = 0;
};

[[nodiscard]] inline Answer refuse(int status, Message message) {
  return Answer{status, {}, message};
}

// The seconds a client is asked to wait when the storage is too busy for its request.
inline constexpr int kBusyRetryAfterSeconds = 2;

// A failure of the storage: the person sees a generic text, the operator the database's
// own on the standard error stream. A busy storage (storage_busy) answers 503 with a
// Retry-After; anything else 500.
[[nodiscard]] Answer storage_failure(const Failure& failure);
void log_storage_failure(const Failure& failure);

}  // namespace lanjian::server
