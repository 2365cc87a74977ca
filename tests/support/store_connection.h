#pragma once

// The store's connection, for tests and benchmarks that look below its operations: rows
// written or damaged by hand, the schema's version, a scan with nothing on top.

#include <sqlite3.h>

#include "store/store.h"

namespace lanjian {

struct StoreConnection {
  [[nodiscard]] static sqlite3* of(const Store& store) { return store.connection(); }
};

}  // namespace lanjian
