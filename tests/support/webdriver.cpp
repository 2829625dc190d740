/*
 * Talks to WebKitWebDriver over HTTP on the loopback interface and opens a session on the
 * launcher. start picks a free port, runs the driver as a child process and polls its /status
 * until it answers. It then opens a session whose capabilities tell the driver to run `binary`
 * with "--automation". Every command goes through request, which sends JSON with libcurl and hands
 * back only the "value" member of a successful reply, leaving the reason for any failure in
 * last_error_. Commands use the session id that start stores, and the destructor deletes that
 * session when one was opened.
 */
#include "tests/support/webdriver.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/waits.hpp"

namespace test_support {
namespace {

// Binding to port 0 lets the kernel pick an unused loopback port; the port is read back with
// getsockname, and the socket is closed so the driver can bind that port itself.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// libcurl write callback: appends each received block to the std::string given as
// CURLOPT_WRITEDATA, and returning the full byte count tells libcurl that all of it was taken.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

std::optional<nlohmann::json> WebDriverSession::request(const std::string& method, const std::string& path,
                                                        const nlohmann::json* body) {
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
  std::string response;
  // CURLOPT_POSTFIELDS does not copy the data, so the body text is kept in this local until the
  // transfer ends.
  const std::string payload = body != nullptr ? body->dump() : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // A custom request line lets one function send GET, POST and DELETE alike.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (body != nullptr) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    last_error_ = curl_easy_strerror(code);
    return std::nullopt;
  }
  // Parsing with exceptions turned off yields a discarded value on bad text; that value is not an
  // object, so the next check rejects it and reports the raw body.
  auto json = nlohmann::json::parse(response, nullptr, false);
  // A transport failure and a non-200 or malformed reply both give nullopt, so callers test only
  // the optional and read last_error_ for the reason.
  if (status != 200 || !json.is_object() || !json.contains("value")) {
    last_error_ = std::to_string(status) + " " + response;
    return std::nullopt;
  }
  return json["value"];
}

std::unique_ptr<WebDriverSession> WebDriverSession::start(const std::string& binary,
                                                          const std::vector<std::string>& env,
                                                          std::chrono::seconds timeout) {
  // The constructor is private, so the object is made with new rather than make_unique.
  std::unique_ptr<WebDriverSession> session(new WebDriverSession());
  session->port_ = free_port();
  session->driver_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(session->port_)}, env);
  const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  // Polls every 100 ms until /status answers, giving up once the scaled deadline passes or the
  // driver process has exited, and reports the driver's stderr with the last error.
  while (!session->request("GET", "/status", nullptr)) {
    if (std::chrono::steady_clock::now() > deadline || !session->driver_->running()) {
      ADD_FAILURE() << "WebKitWebDriver did not start: " << session->last_error_ << session->driver_->stderr_text();
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The webkitgtk:browserOptions capability names the program the driver launches and its
  // arguments.
  const nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", nlohmann::json::array({"--automation"})}}}}}}}};
  auto created = session->request("POST", "/session", &capabilities);
  if (!created || !created->contains("sessionId")) {
    ADD_FAILURE() << "no WebDriver session: " << session->last_error_ << session->driver_->stderr_text();
    return nullptr;
  }
  // The session id is required by every later command path and by the destructor.
  session->session_ = (*created)["sessionId"].get<std::string>();
  return session;
}

pid_t WebDriverSession::program_pid() const {
  // The driver's child: its status line reads "PPid:\t<driver>".
  const std::string parent = "PPid:\t" + std::to_string(driver_->pid()) + "\n";
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const auto name = entry->path().filename().string();
    // Only numeric /proc entries are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry->path() / "status");
    const std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    // The trailing "\n" in `parent` keeps a driver of pid 12 from matching "PPid:\t123"; the first
    // process found with that parent is returned.
    if (text.find(parent) != std::string::npos) return static_cast<pid_t>(std::stoi(name));
  }
  return 0;
}

WebDriverSession::~WebDriverSession() {
  // The session is deleted only when start got as far as opening one; the reply is ignored.
  if (!session_.empty()) request("DELETE", "/session/" + session_, nullptr);
}

// The driver runs `script` with `args` and waits for its callback; the result is the callback's
// argument.
std::optional<nlohmann::json> WebDriverSession::execute_async(const std::string& script, const nlohmann::json& args) {
  const nlohmann::json body = {{"script", script}, {"args", args}};
  return request("POST", "/session/" + session_ + "/execute/async", &body);
}

std::optional<nlohmann::json> WebDriverSession::window_rect() {
  return request("GET", "/session/" + session_ + "/window/rect", nullptr);
}

}  // namespace test_support
