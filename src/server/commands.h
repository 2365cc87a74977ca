#pragma once

// What each command of the command line does, once the options are read.

#include <iosfwd>
#include <memory>

#include "base/result.h"
#include "server/options.h"
#include "server/storage.h"

namespace lanjian::server {

// SQLite in the data directory, or PostgreSQL when --database names it.
[[nodiscard]] Result<std::unique_ptr<Storage>> open_storage(const Options& options);

// Runs a `user` command; the password (add, passwd) is read from `in`, which reads the
// descriptor `in_descriptor`, asking on `questions` when that is a terminal
// (read_new_password).
[[nodiscard]] Result<void> run_user_command(const Options& options, Storage& storage,
                                            std::istream& in, int in_descriptor, std::ostream& out,
                                            std::ostream& questions);

// Serves until the process is stopped (SIGINT, SIGTERM).
[[nodiscard]] Result<void> serve(const Options& options, Storage& storage, std::ostream& out);

}  // namespace lanjian::server
