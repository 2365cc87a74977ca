#include "server/answer.h"

#include <iostream>

namespace lanjian::server {

void log_storage_failure(const std::string& detail) {
  std::cerr << "lanjian-server: storage: " << detail << std::endl;
}

Answer storage_failure(const std::string& detail) {
  log_storage_failure(detail);
  return refuse(500, Message::internal);
}

}  // namespace lanjian::server
