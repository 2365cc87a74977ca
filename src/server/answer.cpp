/*
 * Logs a storage failure on the standard error stream. It then answers 503 with a retry delay when
 * the storage is busy, and 500 otherwise.
 */
#include "server/answer.h"

#include <iostream>

#include "base/error_words.h"
#include "server/storage.h"

namespace lanjian::server {

void log_storage_failure(const Failure& failure) {
  std::cerr << "lanjian-server: storage: " << describe(failure) << std::endl;
}

Answer storage_failure(const Failure& failure) {
  log_storage_failure(failure);
  if (storage_busy(failure)) {
    Answer busy = refuse(503, Message::busy);
    busy.retry_after_seconds = kBusyRetryAfterSeconds;
    return busy;
  }
  return refuse(500, Message::internal);
}

}  // namespace lanjian::server
