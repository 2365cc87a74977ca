#pragma once

// The return from the browser: a sign-in link delivered to the application's scheme
// completes the sign-in that the `login` action started.

#include <string_view>

#include "lib/app.h"
#include "lib/tasks.h"

namespace lanjian {

// Checks the link, exchanges its token for a session and makes its account the owner.
// Reports only through the status (the failure's message, or "等待同步"), the main window
// brought forward and `vault-changed`.
void complete_login(App& app, std::string_view url);

// What the shell calls for every delivered link: completes it as a task of its own and
// returns at once.
void receive_login(App& app, Tasks& tasks, std::string_view url);

}  // namespace lanjian
