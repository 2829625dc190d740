/*
 * Tests show_in_file_manager against a fake FileManager1 service that runs its own GLib main loop
 * on a thread of its own, over a private bus connection that claims the service name. The
 * constructor returns only after the name request has finished, and the destructor queues a quit
 * in the service's context and joins its thread. The single test checks three things in turn:
 * failure when nothing owns the name, the exact URI that reaches the service, and failure when the
 * service refuses.
 */
#include "shell/file_manager.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {
namespace {

// Introspection data for ShowItems(as, s), the one method the fake serves.
constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

// A file manager on the session bus, served from a thread of its own: records the URIs it is asked to
// show, or refuses every call while `refuse` is set.
class FakeFileManager {
 public:
  FakeFileManager() {
    std::promise<void> ready;
    auto started = ready.get_future();
    // `ready` lives on the constructor's stack, which is still in scope because the constructor
    // waits on `started` before returning, and serve uses `ready` only up to set_value.
    thread_ = std::thread([this, &ready] { serve(ready); });
    started.wait();
  }

  // Atomic because the test thread sets it while the service thread reads it in on_call.
  std::atomic<bool> refuse = false;
  // Written by serve before ready.set_value() and read only after started.wait(), and the promise
  // orders those two accesses.
  bool owns_name = false;
  ~FakeFileManager() {
    // The quit must run inside the service thread's own context; join then waits for serve to
    // finish its teardown.
    g_main_context_invoke(context_, &FakeFileManager::quit, loop_);
    thread_.join();
  }

  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<FakeFileManager*>(self_pointer);
    // A D-Bus error reply makes the caller's g_dbus_connection_call_sync return null, so
    // show_in_file_manager reports failure.
    if (self->refuse) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
      return;
    }
    g_autofree const char** uris = nullptr;
    const char* startup_id = nullptr;
    // `&s` borrows strings from `parameters`; only the array of pointers itself is freed, by
    // g_autofree.
    g_variant_get(parameters, "(^a&s&s)", &uris, &startup_id);
    {
      std::lock_guard lock(self->mutex_);
      // Locked because the test thread reads `shown_` through shown() while this thread may be
      // writing it.
      for (auto** uri = uris; *uri; ++uri) self->shown_.emplace_back(*uri);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve(std::promise<void>& ready) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Made the thread default before the connection is created, so the connection dispatches its
    // method calls to this thread's loop.
    g_main_context_push_thread_default(context_);
    g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A private connection of its own, separate from the shared one the code under test gets from
    // g_bus_get_sync, so this fake serves from its own thread and closing it releases the name.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) {
      guint32 reply = 0;
      g_variant_get(owned, "(u)", &reply);
      owns_name = reply == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
      g_variant_unref(owned);
    }
    ready.set_value();
    // Serves calls until the destructor's quit; the cleanup below then runs in the reverse order
    // of creation.
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

class ShowInFileManager : public ::testing::Test {
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs a session bus";
  }
};

// One test, so that no other test of this program owns the name meanwhile.
TEST_F(ShowInFileManager, SendsTheFileAsAUriAndReportsFailures) {
  // Before the fake exists no one owns the name, so the call is expected to fail; this assumes no
  // real file manager is on the test's bus.
  EXPECT_FALSE(show_in_file_manager("/tmp/x.log")) << "no file manager on the bus";
  FakeFileManager manager;
  ASSERT_TRUE(manager.owns_name);
  ASSERT_TRUE(show_in_file_manager("/tmp/logs/exported log.log"));
  // The space in the file name reaches the service percent-escaped.
  EXPECT_EQ(manager.shown(), std::vector<std::string>{"file:///tmp/logs/exported%20log.log"});
  manager.refuse = true;
  EXPECT_FALSE(show_in_file_manager("/tmp/x.log"));
}

}  // namespace
}  // namespace shell
