#include "shell/gtk/hand_over.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "gtk/main_loop_driver.h"
#include "shell/gtk/glib_handles.h"
#include "support/temp_dir.h"

namespace lanjian::gtk {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kName = "app.lanjian.tests.HandOver";

// An application holding its name on the test's own session bus (tests/desktop/with-display),
// and a program that writes down, as it starts, whether anyone still holds that name.
class HandOver : public ::testing::Test {
 protected:
  HandOver() : application_(g_application_new(kName, G_APPLICATION_DEFAULT_FLAGS)) {
    GError* error = nullptr;
    if (!g_application_register(application_.get(), nullptr, &error)) {
      const GErrorPtr owned(error);
      ADD_FAILURE() << owned->message;
    }
    write_file(program(), std::string("#!/bin/sh\n"
                                      "gdbus call --session --dest org.freedesktop.DBus "
                                      "--object-path /org/freedesktop/DBus "
                                      "--method org.freedesktop.DBus.NameHasOwner ") +
                              kName + " > " + answer().string() + ".new\n" + "mv " +
                              answer().string() + ".new " + answer().string() + "\n");
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
  }

  [[nodiscard]] std::filesystem::path program() const { return temp_.path() / "next"; }
  [[nodiscard]] std::filesystem::path answer() const { return temp_.path() / "answer"; }

  bool held_by_us() {
    GDBusConnection* bus = g_application_get_dbus_connection(application_.get());
    GError* error = nullptr;
    const GVariantPtr owner(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", kName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error));
    if (!owner) {
      g_error_free(error);
      return false;
    }
    const char* unique = nullptr;
    g_variant_get(owner.get(), "(&s)", &unique);
    return std::string(unique) == g_dbus_connection_get_unique_name(bus);
  }

  TempDir temp_;
  GObjectPtr<GApplication> application_;
};

// The new program must never find this instance still holding the name: it would hand its
// start to it and end, and the restart would be lost. This process stays alive here, so
// the name is free for the program only because it was given up first.
TEST_F(HandOver, TheNewProgramStartsWithTheNameFree) {
  ASSERT_TRUE(held_by_us());
  ASSERT_TRUE(hand_over(application_.get(), program()));
  ASSERT_TRUE(
      pump_until([&] { return std::filesystem::exists(answer()); }, std::chrono::seconds(20)));
  EXPECT_EQ(read_file(answer()), "(false,)\n");
  EXPECT_FALSE(held_by_us());
}

TEST_F(HandOver, AProgramThatCannotStartKeepsThisInstanceTheOne) {
  const auto refused = hand_over(application_.get(), temp_.path() / "missing");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(said(refused.error()).starts_with("无法启动新版本：")) << refused.error();
  EXPECT_TRUE(held_by_us());
}

}  // namespace
}  // namespace lanjian::gtk
