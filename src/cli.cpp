// lanjian-cli: the core of the desktop application behind a headless platform layer, for
// scripts, the page's browser tests and end-to-end tests of the core.

#include <unistd.h>

#include <iostream>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "account/fetch_exchange.h"
#include "base/descriptor_output.h"
#include "base/error_words.h"
#include "base/file_system.h"
#include "base/standard_options.h"
#include "bundle_config.h"
#include "lib/app.h"
#include "lib/change_watch.h"
#include "lib/periodic_sync.h"
#include "lib/sign_in_completion.h"
#include "lib/startup.h"
#include "lib/tasks.h"
#include "lib/vault.h"
#include "shell/headless/cli_arguments.h"
#include "shell/headless/descriptor_input.h"
#include "shell/headless/headless_shell.h"
#include "shell/headless/line_writer.h"
#include "shell/headless/session.h"
#include "shell/secret/libsecret_store.h"

namespace {

using namespace lanjian;

constexpr int kInvocationError = 2;

int serve_session(App& app, HeadlessShell& shell, LineWriter& out) {
  Session session(
      shell, out,
      SessionCore{
          .vault = [&app](std::string_view action, std::optional<std::string_view> payload,
                          const Caller& caller) { return vault(app, action, payload, caller); },
          // The session already runs each link as a task of its own and
          // answers once its handling has finished.
          .receive_login = [&app](std::string_view url) { complete_login(app, url); },
          .words = [&app](const Failure& failure) { return failure_words(app.state, failure); },
      });
  DescriptorInput standard_input(STDIN_FILENO);
  std::istream lines(&standard_input);
  session.run(lines);
  return 0;
}

int serve_call(App& app, const CliArguments& args) {
  // A snapshot (tens of megabytes for a large library) is written out as it is made.
  DescriptorOutput out(STDOUT_FILENO, "/dev/stdout");
  const auto result = vault(app, args.action, args.payload, Caller({}, {}, &out));
  if (!result) {
    std::cerr << failure_words(app.state, result.error()) << '\n';
    return 1;
  }
  out.append(*result);
  out.append("\n");
  if (const Result<void> written = out.flush(); !written) {
    std::cerr << failure_words(app.state, written.error()) << '\n';
    return 1;
  }
  return 0;
}

// Before the settings are read there is no interface language: Chinese, the default.
void report_before_settings(const Failure& failure) {
  std::cerr << words(failure, Language::zh) << '\n';
  log_failure("lanjian-cli", failure);
}

// The response to `fetch`, or why there is none.
Result<HttpResponse> fetched(const Result<FetchRequest>& fetch) {
  if (!fetch) return fetch.error();
  const auto client = HttpClient::create();
  client->set_language(fetch->language);
  return client->send(fetch->request);
}

// One request from standard input, its outcome on standard output (account/child_fetch.h);
// the library is never opened.
int serve_fetch() {
  const auto text = read_to_end(STDIN_FILENO, "/dev/stdin");
  if (!text) {
    report_before_settings(text.error());
    return 1;
  }
  DescriptorOutput out(STDOUT_FILENO, "/dev/stdout");
  out.append(encode_fetch_outcome(fetched(decode_fetch_request(*text))));
  if (const Result<void> written = out.flush(); !written) {
    report_before_settings(written.error());
    return 1;
  }
  return 0;
}

// Starts a background task of the command, or says why it could not.
template <class Task>
bool start_or_report(std::unique_ptr<Task>& task, App& app) {
  auto started = start_thread_owner<Task>(app);
  if (!started) {
    std::cerr << failure_words(app.state, started.error()) << '\n';
    return false;
  }
  task = std::move(*started);
  return true;
}

int run(const CliArguments& args) {
  if (args.command == CliCommand::fetch) return serve_fetch();
  auto data_dir =
      args.data_dir ? Result<std::filesystem::path>(*args.data_dir) : default_data_dir();
  if (!data_dir) {
    report_before_settings(data_dir.error());
    return 1;
  }
  // A single call answers on standard output with its result alone: its events go nowhere.
  std::ostream discarded(nullptr);
  LineWriter out(args.command == CliCommand::session ? std::cout : discarded);
  HeadlessShell shell(out);
  // A service named on the command line is kept; otherwise the configuration is followed.
  if (const auto configured = start_service_url(); !args.service_url && !configured) {
    report_before_settings(configured.error());
    return 1;
  }
  ServiceUrl service_url =
      args.service_url ? ServiceUrl(*args.service_url) : ServiceUrl::configured();
  auto state = setup(*data_dir, std::move(service_url), shell,
                     std::make_unique<LibsecretStore>(bundle::kIdentifier));
  if (!state) {
    report_before_settings(state.error());
    return 1;
  }
  App app{shell, **state};
  // Both stop when the command is done, before the state they use goes.
  std::unique_ptr<PeriodicSync> periodic;
  if (args.periodic_sync && !start_or_report(periodic, app)) return 1;
  // A session lives as long as a window would: it hears of other processes' writes.
  std::unique_ptr<ChangeWatch> watch;
  if (args.command == CliCommand::session && !start_or_report(watch, app)) return 1;
  const int status =
      args.command == CliCommand::session ? serve_session(app, shell, out) : serve_call(app, args);
  // The automatic backup waits a little after a change; it is written before the process ends.
  app.state.auto_backup.flush();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  if (const auto answer = lanjian::standard_answer(words, {.name = "lanjian-cli",
                                                           .version = lanjian::bundle::kVersion,
                                                           .usage = lanjian::kCliUsage})) {
    std::cout << *answer;
    return 0;
  }
  const auto args = lanjian::parse_cli_arguments(words);
  if (!args) {
    std::cerr << "lanjian-cli: " << describe(args.error()) << "\n\n" << lanjian::kCliUsage;
    return kInvocationError;
  }
  return run(*args);
}
