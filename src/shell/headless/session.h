#pragma once

// The JSON-lines session of lanjian-cli: one request object per input line, answers and
// the shell's events as output lines. Calls run as their own tasks, as the page's calls do
// in the desktop application, so answers may come in another order than the requests.

#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "base/result.h"
#include "lib/caller.h"
#include "lib/tasks.h"
#include "shell/headless/headless_shell.h"
#include "shell/headless/line_writer.h"

namespace lanjian {

// What the requests of a session reach in the core.
struct SessionCore {
  // One vault call: the action, the payload's JSON text (nothing when absent), and the
  // window the call stands for with the snapshot its page holds (none when the request names
  // none).
  std::function<Result<std::string>(std::string_view, std::optional<std::string_view>,
                                    const Caller&)>
      vault;
  // Handles a link of the application's scheme as the system would deliver it; returns
  // when its handling has finished.
  std::function<void(std::string_view)> receive_login;
  // The words of a failed call for the person reading the interface.
  std::function<std::string(const Failure&)> words;
};

class Session {
 public:
  Session(HeadlessShell& shell, LineWriter& out, SessionCore core);

  // Serves every line of `in` until it ends, then returns once every call has answered.
  void run(std::istream& in);

 private:
  void serve(std::string_view line);
  void answer_error(const std::string& id, std::string_view message);
  void answer_done(const std::string& id);

  HeadlessShell& shell_;
  LineWriter& out_;
  SessionCore core_;
  simdjson::dom::parser parser_;
  // Last, so it is destroyed first: the calls it waits for use every member above.
  Tasks calls_;
};

}  // namespace lanjian
