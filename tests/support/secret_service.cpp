/*
 * Starts a private dbus-daemon from a generated configuration, points DBUS_SESSION_BUS_ADDRESS at
 * it, then runs gnome-keyring-daemon on that bus and polls until the default collection alias
 * resolves. The session owns libsecret's cached connection, the keyring process and the bus
 * process, and its destructor drops them in that order; the temporary HOME, declared first, is
 * destroyed after them. Lock and unlock talk to the daemon over the Secret Service D-Bus interface
 * with auto-start disabled, so a daemon that is gone shows as a call error.
 * SecretServiceEnvironment keeps one session in the file-level `running` pointer for the whole
 * program.
 */
#include "tests/support/secret_service.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/support/waits.hpp"

namespace test_support {
namespace {

// start_keyring feeds this to the daemon on standard input and unlock_default_keyring sends it as
// the master password, so both must stay equal.
constexpr const char* kPassword = "launcher-test";
// A session bus that can start no service by itself: the keyring daemon is started here, and a name that
// nobody owns stays unowned, as on a desktop without a Secret Service.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
// Every call targets this bus name and never auto-starts it.
constexpr const char* kService = "org.freedesktop.secrets";
// Set by SecretServiceEnvironment::SetUp and cleared by TearDown; stays null when the mode is
// inherit.
std::unique_ptr<SecretServiceSession> running;

// g_bus_get_sync hands out a reference to the process-wide shared session connection, which each
// caller must unref; a failure throws with the GError text.
GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("session bus: " + message);
  }
  return bus;
}

// Calls a method and returns its answer, or null with the error text in `problem`.
GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* args,
               std::string* problem = nullptr) {
  GError* error = nullptr;
  // Synchronous call with a 5000 ms timeout; a non-null answer belongs to the caller, who must
  // unref it.
  GVariant* answer =
      g_dbus_connection_call_sync(bus, kService, path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
                                  nullptr, &error);
  if (answer == nullptr) {
    // A null answer comes with `error` set, so its message is read before the error is freed.
    if (problem != nullptr) *problem = error->message;
    g_error_free(error);
  }
  return answer;
}

// "/" is the Secret Service's empty object path, which ReadAlias gives while no default collection
// exists; a failed call maps to the same value, so callers treat both as not ready.
std::string default_collection(GDBusConnection* bus) {
  GVariant* answer = call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                          g_variant_new("(s)", "default"));
  if (answer == nullptr) return "/";
  const gchar* path = nullptr;
  // "&o" borrows the string from the variant, so it is copied before the unref.
  g_variant_get(answer, "(&o)", &path);
  std::string text = path;
  g_variant_unref(answer);
  return text;
}

}  // namespace

SecretServiceSession::SecretServiceSession() {
  const auto socket = home_.home() / "bus";
  const auto config = home_.home() / "bus.conf";
  std::string config_text = kBusConfig;
  // 8 is the length of "@SOCKET@", which the constant text is known to contain.
  config_text.replace(config_text.find("@SOCKET@"), 8, socket.string());
  write_file(config, config_text);
  bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(),
                                                                 "--nofork", "--nopidfile", "--print-address=1"});
  // Waits up to ten seconds for the daemon to print its address; the variable is set only after
  // that, so the keyring daemon and libsecret started later find this bus.
  const auto address = bus_->wait_for_line("unix:", std::chrono::seconds(10));
  if (!address) throw std::runtime_error("dbus-daemon did not start: " + bus_->stderr_text());
  bus_env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", "unix:" + *address);

  // The first start unlocks, which also creates the login keyring in the fresh HOME.
  start_keyring(true);
}

void SecretServiceSession::start_keyring(bool unlock) {
  if (unlock) {
    const auto password_file = home_.home() / "keyring-password";
    write_file(password_file, kPassword);
    // --unlock reads the login keyring's password from standard input; with an empty one no keyring is made.
    keyring_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "sh", "-c", "exec gnome-keyring-daemon --foreground --unlock --components=secrets < \"$1\"", "sh",
        password_file.string()});
  } else {
    // Without --unlock the daemon loads the keyring file that the first start left in HOME and
    // keeps it locked.
    keyring_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--components=secrets"});
  }

  GDBusConnection* bus = session_bus();
  // The shared connection would otherwise raise SIGTERM in this process when the private bus goes away.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Polls every 50 ms until the default alias names a collection, giving up early when the daemon
  // has exited, with its standard error in the message.
  const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
  while (default_collection(bus) == "/") {
    if (std::chrono::steady_clock::now() > deadline || !keyring_->running()) {
      g_object_unref(bus);
      throw std::runtime_error("gnome-keyring-daemon did not come up: " + keyring_->stderr_text());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  g_object_unref(bus);
}

SecretServiceSession::~SecretServiceSession() {
  // libsecret keeps a proxy and a session of the daemon that is about to go.
  secret_service_disconnect();
  // The keyring daemon goes before the bus it is registered on; bus_env_ and home_ follow by
  // member order.
  keyring_.reset();
  bus_.reset();
}

void SecretServiceSession::restart_keyring_locked() {
  // libsecret keeps a proxy and a session of the daemon that is about to go.
  secret_service_disconnect();
  // The wait's result is ignored; start_keyring's poll reports a daemon that does not come up.
  keyring_->terminate();
  (void)keyring_->wait(std::chrono::seconds(10));
  start_keyring(false);
}

void SecretServiceSession::lock_default_keyring() {
  GDBusConnection* bus = session_bus();
  const std::string collection = default_collection(bus);
  GVariantBuilder paths;
  g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&paths, "o", collection.c_str());
  std::string problem;
  // Only whether the call succeeded is checked; the answer's contents are not read.
  GVariant* answer = call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                          g_variant_new("(ao)", &paths), &problem);
  g_object_unref(bus);
  if (answer == nullptr) throw std::runtime_error("Lock: " + problem);
  g_variant_unref(answer);
}

void SecretServiceSession::unlock_default_keyring() {
  GDBusConnection* bus = session_bus();
  const std::string collection = default_collection(bus);
  std::string problem;
  // A plain session with empty input; its object path is the first field of the secret sent below.
  GVariant* opened = call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")), &problem);
  if (opened == nullptr) {
    g_object_unref(bus);
    throw std::runtime_error("OpenSession: " + problem);
  }
  GVariant* ignored_output = nullptr;
  const gchar* session = nullptr;
  g_variant_get(opened, "(v&o)", &ignored_output, &session);
  // gnome-keyring's own interface unlocks with the password directly, where the standard Unlock would prompt.
  GVariant* master = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, strlen(kPassword), 1), "text/plain");
  GVariant* answer = call(bus, "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                          "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), master), &problem);
  // `session` borrowed from `opened`, which is released only after the message using it was built
  // and sent.
  g_variant_unref(ignored_output);
  g_variant_unref(opened);
  g_object_unref(bus);
  if (answer == nullptr) throw std::runtime_error("UnlockWithMasterPassword: " + problem);
  g_variant_unref(answer);
}

void SecretServiceEnvironment::SetUp() {
  const char* mode = std::getenv("LAUNCHER_TEST_SECRET_SERVICE");
  // "inherit" marks a child started with child_environment(): it uses the parent's bus and keyring
  // through the inherited HOME and bus address, so nothing starts here and
  // secret_service_session() throws.
  if (mode != nullptr && std::string_view(mode) == "inherit") return;
  running = std::make_unique<SecretServiceSession>();
}

void SecretServiceEnvironment::TearDown() { running.reset(); }

SecretServiceSession& secret_service_session() {
  if (!running) throw std::logic_error("no SecretServiceEnvironment is running");
  return *running;
}

}  // namespace test_support
