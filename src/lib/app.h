#pragma once

// The application handle every handler and task borrows: the platform layer and the one
// process-wide state. Neither is owned here; both outlive every task.

namespace lanjian {

class Shell;
struct AppState;

struct App {
  Shell& shell;
  AppState& state;
};

}  // namespace lanjian
