#include "shell/gtk/main_thread.h"

#include <glib.h>

#include <future>

namespace lanjian::gtk {
namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void post_to_main(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted,
                             new std::function<void()>(std::move(work)), delete_posted);
}

void run_on_main(const std::function<void()>& work) {
  if (g_main_context_is_owner(g_main_context_default())) {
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
