// lanjian: the desktop application.

#include "shell/gtk/desktop_app.h"

int main(int argc, char** argv) {
  return lanjian::gtk::run_desktop(argc, argv);
}
