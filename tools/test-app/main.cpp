// The application that tests launch. It reads the launch variables, then plays the scenario kept for its
// game id in the JSON file named by ORVLESK_TEST_APP_SCENARIO (never in its install folder, whose files
// the release lists): an object whose member for the game id is {"transcript": path, "steps": [...]}.
// Without one, or when the game's scenario names no steps, it plays the demonstration: handshake, two
// operation records, then it runs until the launcher says it is closing, or about 30 seconds. Every step,
// line and its own end go into the transcript (when the scenario names one), one JSON object per line.
//
// Steps ({"do": name, ...}):
//   connect                       connect to ORVLESK_LAUNCHER_PIPE
//   connect_from_child            a forked child connects and says hello in the application's name
//   spawn_helper {ms}             a forked helper that sleeps `ms` (60 s unless given) and ends; its pid
//                                 goes into the transcript
//   hello {set, remove}           the session.hello line, with members set or removed
//   raw {text} | {repeat, count}  bytes as given (placeholders replaced), or `count` copies of `repeat`
//   send {message}                one compact JSON line (placeholders replaced)
//   submit {eventId, requestId, steps, result, count, bytes, escaped}
//                                 a valid operation.submit for this session; `count` of them at once (each
//                                 text's ${i} replaced by its index), a payload padded to exactly `bytes`
//                                 once written compact, the line written with \u escapes when `escaped`
//   wait_for {match, count, timeoutMs, onTimeout}
//                                 reads lines until `count` (1 unless given) hold every member of `match`;
//                                 on time-out exits with code 4 unless onTimeout is "continue"
//   close                         closes the connection and keeps running
//   sleep {ms}
//   exit {code} | signal {signal}
// Placeholders in texts: ${nonce}, ${gameId}, ${pid}, ${userId}; a whole text "${now}" or "${pid}" becomes
// that integer.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "platform/file.hpp"
#include "platform/local_socket.hpp"
#include "platform/regular_file.hpp"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTimedOut = 4;
constexpr int kNoConnection = 5;
constexpr int kBadScenario = 6;
// A scenario is a few steps for each game; a longer file is no scenario.
constexpr std::size_t kMaxScenarioBytes = 1u << 20;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Json demo_scenario() {
  return Json::parse(R"({"steps": [
    {"do": "connect"}, {"do": "hello"},
    {"do": "wait_for", "match": {"type": "session.context"}, "timeoutMs": 10000},
    {"do": "submit", "eventId": "demo-${nonce}-1", "requestId": 1, "steps": 2},
    {"do": "submit", "eventId": "demo-${nonce}-2", "requestId": 2, "steps": 0, "result": "incomplete"},
    {"do": "wait_for", "match": {"type": "session.state", "state": "launcher_closing"}, "timeoutMs": 30000,
     "onTimeout": "continue"},
    {"do": "exit", "code": 0}]})");
}

class TestApp {
 public:
  explicit TestApp(std::string program)
      : program_(std::move(program)),
        start_(Clock::now()),
        nonce_(env("ORVLESK_LAUNCHER_NONCE")),
        game_id_(env("ORVLESK_LAUNCHER_GAME_ID")),
        pipe_(env("ORVLESK_LAUNCHER_PIPE")) {}

  int run() {
    Json scenario = demo_scenario();
    if (const std::string file = env("ORVLESK_TEST_APP_SCENARIO"); !file.empty()) {
      auto text = platform::read_regular_file(file, kMaxScenarioBytes);
      if (!text) return bad("scenario file cannot be read: " + text.error().message() + "：" + file);
      const Json all = Json::parse(*text, nullptr, false);
      if (all.is_discarded() || !all.is_object()) return bad("scenario file is not a JSON object");
      if (all.contains(game_id_)) scenario = all[game_id_];
    }
    if (scenario.contains("transcript")) transcript_ = scenario["transcript"].get<std::string>();
    record_start();
    const Json steps = scenario.contains("steps") ? scenario["steps"] : demo_scenario()["steps"];
    for (const Json& step : steps) {
      if (const auto code = play(step)) return finish(*code);
    }
    return finish(0);
  }

 private:
  std::optional<int> play(const Json& step) {
    const std::string what = step.value("do", "");
    log({{"event", "step"}, {"step", step}});
    if (what == "connect") {
      auto connection = platform::connect_local_socket(pipe_);
      if (!connection) {
        log({{"event", "connect_failed"}, {"error", connection.error().message()}});
        return kNoConnection;
      }
      connection_ = std::move(*connection);
    } else if (what == "connect_from_child") {
      connect_from_child();
    } else if (what == "spawn_helper") {
      spawn_helper(std::chrono::milliseconds(step.value("ms", 60000)));
    } else if (what == "hello") {
      Json hello{{"type", "session.hello"}, {"version", 1}, {"nonce", nonce_}, {"gameId", game_id_},
                 {"pid", ::getpid()}, {"clientVersion", "test-app/1"}};
      const Json set = step.value("set", Json::object());
      const Json remove = step.value("remove", Json::array());
      for (const auto& [key, value] : set.items()) hello[key] = substitute(value);
      for (const auto& key : remove) hello.erase(key.get<std::string>());
      send(hello.dump() + "\n");
    } else if (what == "raw") {
      if (step.contains("repeat")) {
        std::string bytes;
        for (int i = 0; i < step.value("count", 1); ++i) bytes += step["repeat"].get<std::string>();
        send(bytes);
      } else {
        send(substitute_text(step.value("text", "")));
      }
    } else if (what == "send") {
      send(substitute(step.value("message", Json::object())).dump() + "\n");
    } else if (what == "submit") {
      std::string lines;
      for (int i = 0; i < step.value("count", 1); ++i) lines += submit_line(step, i);
      send(lines);
    } else if (what == "wait_for") {
      if (!wait_for(step.value("match", Json::object()), step.value("count", 1),
                    std::chrono::milliseconds(step.value("timeoutMs", 10000))) &&
          step.value("onTimeout", "exit") != "continue") {
        return kTimedOut;
      }
    } else if (what == "close") {
      connection_.close();
    } else if (what == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(step.value("ms", 0)));
    } else if (what == "exit") {
      return step.value("code", 0);
    } else if (what == "signal") {
      drain();
      log({{"event", "signal"}, {"signal", step.value("signal", SIGKILL)}});
      ::raise(step.value("signal", SIGKILL));
    } else {
      return bad("unknown step " + what);
    }
    return std::nullopt;
  }

  // A helper process that outlives what it was started for, unless something ends it.
  void spawn_helper(std::chrono::milliseconds lifetime) {
    const pid_t helper = ::fork();
    if (helper == 0) {
      std::this_thread::sleep_for(lifetime);
      ::_exit(0);
    }
    log({{"event", "helper"}, {"pid", helper}});
  }

  // A child of this process connects and speaks for it; the launcher must refuse it.
  void connect_from_child() {
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
      auto connection = platform::connect_local_socket(pipe_);
      if (connection) {
        const Json hello{{"type", "session.hello"}, {"version", 1}, {"nonce", nonce_}, {"gameId", game_id_},
                         {"pid", parent}, {"clientVersion", "test-app/1"}};
        const std::string line = hello.dump() + "\n";
        (void)connection->send(line);
        char buffer[256];
        connection->wait_readable(std::chrono::milliseconds(15000));
        (void)connection->receive(buffer);
      }
      ::_exit(0);
    }
    log({{"event", "forked"}, {"child", child}});
  }

  // The operation.submit line of `step`, the `index`th of its count.
  std::string submit_line(const Json& step, int index) const {
    Json steps = Json::array();
    for (int i = 0; i < step.value("steps", 0); ++i) {
      steps.push_back({{"name", "step " + std::to_string(i + 1)}, {"result", "done"}, {"occurredAt", unix_now()},
                       {"score", 10 * (i + 1)}, {"isCorrect", i % 2 == 0}});
    }
    const std::string i = std::to_string(index);
    Json payload{{"schemaVersion", 1},
                 {"sessionId", nonce_},
                 {"userId", user_id_},
                 {"gameId", game_id_},
                 {"experimentId", step.value("experimentId", "exp-demo")},
                 {"eventId", replace_all(substitute_text(step.value("eventId", "event-1")), "${i}", i)},
                 {"occurredAt", unix_now()},
                 {"result", step.value("result", "success")},
                 {"note", "test-app"},
                 {"score", 90},
                 {"steps", std::move(steps)}};
    if (step.contains("bytes")) pad(payload, step["bytes"].get<std::size_t>());
    Json message{{"version", 1}, {"type", "operation.submit"}, {"payload", std::move(payload)}};
    if (step.contains("requestId")) {
      const Json id = substitute(step["requestId"]);
      message["requestId"] = id.is_string() ? Json(replace_all(id.get<std::string>(), "${i}", i)) : id;
    }
    return message.dump(-1, ' ', step.value("escaped", false)) + "\n";
  }

  // Pads `payload` with steps and its note, mostly of a three-byte character, until it is `bytes` long once
  // written compact; a bound a record cannot reach is left unmet.
  static void pad(Json& payload, std::size_t bytes) {
    constexpr std::size_t kStepNote = 2048, kNote = 4096, kSteps = 200;
    const auto fill = [](std::size_t n) {
      std::string text;
      for (; n >= 3; n -= 3) text += "\u5b66";  // 学
      return text + std::string(n, 'x');
    };
    const auto size = [&] { return payload.dump().size(); };
    payload["note"] = "";
    while (size() + kNote < bytes && payload["steps"].size() < kSteps) {
      payload["steps"].push_back({{"name", "pad"}, {"result", "done"}, {"occurredAt", unix_now()}, {"note", fill(kStepNote)}});
    }
    if (size() < bytes) payload["note"] = fill(std::min(bytes - size(), kNote));
  }

  static std::string replace_all(std::string text, std::string_view key, std::string_view value) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
    return text;
  }

  bool wait_for(const Json& match, int count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (int matched = 0;;) {
      while (const auto line = take_line()) {
        const Json message = Json::parse(*line, nullptr, false);
        if (message.is_discarded() || !message.is_object()) continue;
        bool matches = true;
        for (const auto& [key, value] : match.items()) matches = matches && message.contains(key) && message[key] == value;
        if (matches && ++matched >= count) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || !connection_) {
        log({{"event", "timeout"}, {"match", match}});
        return false;
      }
      if (!connection_.wait_readable(left)) continue;
      if (!receive()) {
        log({{"event", "disconnected"}});
        connection_.close();
      }
    }
  }

  // One complete line received, logged when taken.
  std::optional<std::string> take_line() {
    const auto end = inbox_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = inbox_.substr(0, end);
    inbox_.erase(0, end + 1);
    log({{"event", "received"}, {"line", line}});
    const Json message = Json::parse(line, nullptr, false);
    if (!message.is_discarded() && message.is_object() && message.value("type", "") == "session.context") {
      user_id_ = message["user"].value("userId", "");
    }
    return line;
  }

  bool receive() {
    char buffer[4096];
    const auto got = connection_.receive(buffer);
    if (got.status != platform::IoStatus::kDone || got.bytes == 0) return false;
    inbox_.append(buffer, got.bytes);
    return true;
  }

  // Takes in what has arrived without waiting, so the transcript holds it.
  void drain() {
    while (connection_ && connection_.wait_readable(std::chrono::milliseconds(0)) && receive()) {
    }
    while (take_line()) {
    }
  }

  void send(const std::string& bytes) {
    log({{"event", "sent"}, {"line", bytes.size() > 4096 ? bytes.substr(0, 64) + "..." : bytes}, {"bytes", bytes.size()}});
    std::size_t sent = 0;
    while (connection_ && sent < bytes.size()) {
      const auto result = connection_.send(std::string_view(bytes).substr(sent));
      if (result.status != platform::IoStatus::kDone) {
        log({{"event", "send_failed"}});
        return;
      }
      sent += result.bytes;
    }
  }

  std::string substitute_text(std::string text) const {
    const std::pair<std::string, std::string> values[] = {
        {"${nonce}", nonce_}, {"${gameId}", game_id_}, {"${pid}", std::to_string(::getpid())}, {"${userId}", user_id_}};
    for (const auto& [key, value] : values) text = replace_all(std::move(text), key, value);
    return text;
  }

  Json substitute(const Json& value) const {
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      if (text == "${now}") return unix_now();
      if (text == "${pid}") return ::getpid();
      return substitute_text(text);
    }
    if (value.is_object() || value.is_array()) {
      Json copy = value;
      for (auto& member : copy) member = substitute(member);
      return copy;
    }
    return value;
  }

  // The name process lists show, as the kernel keeps it.
  static std::string process_name() {
    std::string name = platform::read_regular_file("/proc/self/comm", 64).value_or("");
    if (name.ends_with('\n')) name.pop_back();
    return name;
  }

  void record_start() {
    Json variables = Json::object();
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.starts_with("ORVLESK_")) variables[text.substr(0, text.find('='))] = text.substr(text.find('=') + 1);
    }
    Json descriptors = Json::array();
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) descriptors.push_back(fd.path().filename().string());
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    struct sigaction interrupt {};
    sigaction(SIGINT, nullptr, &interrupt);
    std::error_code error;
    log({{"event", "start"},
         {"pid", ::getpid()},
         {"processGroup", ::getpgrp()},
         {"argv0", program_},
         {"exe", fs::read_symlink("/proc/self/exe", error).string()},
         {"name", process_name()},
         {"cwd", fs::current_path(error).string()},
         {"stdin", fs::read_symlink("/proc/self/fd/0", error).string()},
         {"descriptors", std::move(descriptors)},
         {"blockedSignals", sigisemptyset(&blocked) == 0},
         {"interruptDefault", interrupt.sa_handler == SIG_DFL},
         {"environment", std::move(variables)}});
  }

  int bad(const std::string& why) {
    std::fprintf(stderr, "test-app: %s\n", why.c_str());
    log({{"event", "bad_scenario"}, {"why", why}});
    return kBadScenario;
  }

  int finish(int code) {
    drain();
    log({{"event", "exit"}, {"code", code}});
    return code;
  }

  void log(Json entry) {
    if (transcript_.empty()) return;
    Json line{{"ms", std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count()}};
    for (auto& [key, value] : entry.items()) line[key] = std::move(value);
    (void)platform::append_to_file(transcript_, line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
  }

  std::string program_;  // argv[0]
  Clock::time_point start_;
  std::string nonce_;
  std::string game_id_;
  std::string pipe_;
  std::string user_id_;
  fs::path transcript_;
  platform::LocalConnection connection_;
  std::string inbox_;
};

}  // namespace

int main(int argc, char** argv) {
  TestApp app(argc > 0 ? argv[0] : "");
  return app.run();
}
