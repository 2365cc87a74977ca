#pragma once

// A real lanjian-server for each test, on the storage of the test's parameter (PostgreSQL only
// inside tests/server/with-postgres, on an emptied cluster), with the account
// RunningServer::kEmail.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "running_server.h"
#include "storage_fixture.h"
#include "support/temp_dir.h"

namespace lanjian::testing {

class ServerOnStorage : public ::testing::TestWithParam<StorageKind> {
 protected:
  void SetUp() override {
    std::vector<std::string> options;
    if (GetParam() == StorageKind::postgresql) {
      if (!test_postgres()) GTEST_SKIP() << "runs inside tests/server/with-postgres";
      empty_postgres();
      options = {"--database", *test_postgres()};
    }
    server_.emplace(dir_.path(), options);
  }

  TempDir dir_;
  std::optional<RunningServer> server_;
};

}  // namespace lanjian::testing
