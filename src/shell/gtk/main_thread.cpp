#include "shell/gtk/main_thread.h"

#include <glib.h>

#include <future>
#include <thread>

namespace lanjian::gtk {
namespace {

// Static initialisation runs on the process's first thread, the one that runs the main
// loop. Asking GLib instead ("does this thread own the context?") fails outside a loop
// iteration, and g_main_context_invoke would then run the work on whichever thread asked.
const std::thread::id kMainThread = std::this_thread::get_id();

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void post_to_main(std::function<void()> work) {
  // An idle source of the default context is only ever dispatched by the thread running
  // that context's loop.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                  delete_posted);
}

void run_on_main(const std::function<void()>& work) {
  if (std::this_thread::get_id() == kMainThread) {
    work();
    return;
  }
  std::promise<void> done;
  post_to_main([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace lanjian::gtk
