#include "server/answer.h"

#include <iostream>

#include "server/storage.h"

namespace lanjian::server {

void log_storage_failure(const std::string& detail) {
  std::cerr << "lanjian-server: storage: " << detail << std::endl;
}

Answer storage_failure(const std::string& detail) {
  log_storage_failure(detail);
  if (storage_busy(detail)) {
    Answer busy = refuse(503, Message::busy);
    busy.retry_after_seconds = kBusyRetryAfterSeconds;
    return busy;
  }
  return refuse(500, Message::internal);
}

}  // namespace lanjian::server
