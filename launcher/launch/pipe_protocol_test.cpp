#include "launcher/launch/pipe_protocol.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace launcher::launch {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using platform::IoResult;
using platform::IoStatus;

const std::string kNonce(64, 'a');
constexpr pid_t kPid = 4321;

// Bytes handed out as reads in the chunks queued (each read takes at most the buffer's size of the front
// chunk), and everything written.
class FakeEndpoint : public PipeEndpoint {
 public:
  IoResult read(std::span<char> buffer) override {
    ++reads;
    if (incoming.empty()) return {closed ? IoStatus::kClosed : IoStatus::kWouldBlock, 0};
    std::string& front = incoming.front();
    const std::size_t n = std::min(buffer.size(), front.size());
    std::copy_n(front.data(), n, buffer.data());
    front.erase(0, n);
    if (front.empty()) incoming.pop_front();
    return {IoStatus::kDone, n};
  }
  IoResult write(std::string_view bytes) override {
    if (write_limit) {
      const std::size_t n = std::min(bytes.size(), *write_limit);
      *write_limit -= n;
      written.append(bytes.substr(0, n));
      return n == 0 ? IoResult{IoStatus::kWouldBlock, 0} : IoResult{IoStatus::kDone, n};
    }
    written.append(bytes);
    return {IoStatus::kDone, bytes.size()};
  }
  std::vector<Json> written_messages() const {
    std::vector<Json> messages;
    std::size_t start = 0;
    for (auto end = written.find('\n'); end != std::string::npos; end = written.find('\n', start)) {
      messages.push_back(Json::parse(written.substr(start, end - start)));
      start = end + 1;
    }
    return messages;
  }

  std::deque<std::string> incoming;
  bool closed = false;
  std::optional<std::size_t> write_limit;
  std::string written;
  int reads = 0;
};

// The session's endpoint, which the session drops when it closes, while the fake behind it stays for the
// test to inspect.
class Proxy : public PipeEndpoint {
 public:
  explicit Proxy(FakeEndpoint& target) : target_(target) {}
  IoResult read(std::span<char> buffer) override { return target_.read(buffer); }
  IoResult write(std::string_view bytes) override { return target_.write(bytes); }

 private:
  FakeEndpoint& target_;
};

// A clock whose waits pass at once and move it on.
struct FakeTime {
  std::chrono::steady_clock::time_point now{};
  std::int64_t unix_base = 1'700'000'000;
  PipeClock clock() {
    return {[this] { return now; }, [this](std::chrono::milliseconds d) { now += d; },
            [this] { return unix_base + std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count(); }};
  }
  std::chrono::milliseconds elapsed() const { return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()); }
};

std::string hello_text(const Json& overrides = Json::object()) {
  Json hello{{"type", "session.hello"}, {"version", 1}, {"nonce", kNonce}, {"gameId", "game-1"}, {"pid", kPid},
             {"clientVersion", "1.0"}};
  for (const auto& [key, value] : overrides.items()) {
    if (value.is_null()) {
      hello.erase(key);
    } else {
      hello[key] = value;
    }
  }
  return hello.dump();
}

TEST(Hello, ChecksEveryMemberExactly) {
  const HelloExpectation expected{kNonce, "game-1", kPid};
  struct Case {
    std::string line;
    bool valid;
  };
  const std::string other_nonce = kNonce.substr(0, 63) + "b";
  const Case cases[] = {
      {hello_text(), true},
      {hello_text() + "\r", true},
      {"  " + hello_text() + " \t", true},
      {hello_text({{"nonce", other_nonce}}), false},
      {hello_text({{"nonce", kNonce + "a"}}), false},
      {hello_text({{"gameId", "game-2"}}), false},
      {hello_text({{"gameId", "Game-1"}}), false},
      {hello_text({{"version", 2}}), false},
      {hello_text({{"version", "1"}}), false},
      {hello_text({{"version", 1.0}}), false},
      {hello_text({{"pid", kPid + 1}}), false},
      {hello_text({{"clientVersion", std::string(32, 'v')}}), true},
      {hello_text({{"clientVersion", std::string(33, 'v')}}), false},
      {hello_text({{"type", "session.Hello"}}), false},
      {hello_text({{"extra", 1}}), false},
      {hello_text({{"clientVersion", nullptr}}), false},
      {hello_text().substr(0, hello_text().size() - 1) + R"(,"pid":4321})", false},
      {"[1]", false},
      {"not json", false},
      {hello_text() + std::string(1, '\0') + "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_hello(c.line, expected).has_value(), c.valid) << c.line;
}

std::expected<std::string, std::string> receive(FakeEndpoint& endpoint, FakeTime& time,
                                                std::function<bool()> still_running = [] { return true; }) {
  return receive_hello(endpoint, time.clock(), time.now + 10s, 10ms, still_running);
}

TEST(Hello, IsReadWithinItsBoundsAndAlone) {
  FakeTime time;
  {
    // A long game id and client version: well over 256 bytes and still a valid hello.
    FakeEndpoint endpoint;
    const std::string long_game(128, 'g');
    const std::string line = hello_text({{"gameId", long_game}, {"clientVersion", std::string(32, 'v')}});
    ASSERT_GT(line.size(), 256u);
    endpoint.incoming = {line.substr(0, 100), line.substr(100) + "\r\n"};
    const auto hello = receive(endpoint, time);
    ASSERT_TRUE(hello) << hello.error();
    EXPECT_TRUE(check_hello(*hello, {kNonce, long_game, kPid}));
  }
  {
    FakeEndpoint endpoint;
    endpoint.incoming = {std::string(513, ' ')};
    EXPECT_FALSE(receive(endpoint, time));
  }
  {
    FakeEndpoint endpoint;
    endpoint.incoming = {hello_text() + "\n" + R"({"version":1,"type":"operation.submit"})" + "\n"};
    EXPECT_FALSE(receive(endpoint, time));
    endpoint.incoming = {hello_text() + "\n \r\n"};
    EXPECT_TRUE(receive(endpoint, time));
  }
  {
    FakeEndpoint endpoint;
    endpoint.incoming = {hello_text()};
    endpoint.closed = true;
    EXPECT_FALSE(receive(endpoint, time));
  }
  {
    FakeEndpoint endpoint;
    const auto start = time.now;
    const auto hello = receive(endpoint, time);
    ASSERT_FALSE(hello);
    EXPECT_EQ(hello.error(), "the handshake timed out");
    EXPECT_GE(time.now - start, 10s);
    EXPECT_LT(time.now - start, 10s + 20ms);
  }
  {
    // The application ends with its connection still open (a process it started holds it): the wait ends
    // with it, not at the deadline; what it sent before its end still counts.
    FakeEndpoint endpoint;
    const auto start = time.now;
    const auto end = start + 300ms;
    const auto hello = receive(endpoint, time, [&] { return time.now < end; });
    ASSERT_FALSE(hello);
    EXPECT_EQ(hello.error(), kEndedInHandshake);
    EXPECT_LT(time.now - start, 320ms);
    endpoint.incoming = {hello_text() + "\n"};
    EXPECT_TRUE(receive(endpoint, time, [] { return false; }));
  }
}

TEST(Messages, AreCompactWithTheirMembersInOrder) {
  EXPECT_EQ(hello_ok_message(kNonce),
            R"({"version":1,"type":"session.hello.ok","localSessionId":")" + kNonce + R"(","heartbeatIntervalSeconds":10})");
  EXPECT_EQ(context_message("u", "名字", "g", "r"),
            R"({"version":1,"type":"session.context","user":{"userId":"u","displayName":"名字"},"game":{"gameId":"g","releaseId":"r"}})");
  EXPECT_EQ(session_state_message("authenticated", 120, 5),
            R"({"version":1,"type":"session.heartbeat","state":"authenticated","graceSeconds":120,"timestamp":5})");
  EXPECT_EQ(session_state_message("logged_out", 60, 5),
            R"({"version":1,"type":"session.state","state":"logged_out","graceSeconds":60,"timestamp":5})");
  EXPECT_EQ(submit_result_message(true, Json({{"b", 1}, {"a", 2}})),
            R"({"accepted":true,"requestId":{"b":1,"a":2},"type":"operation.submit.result","version":1})");
  EXPECT_EQ(hex_encode_bytes(std::array<unsigned char, 3>{0x00, 0xab, 0x7f}), "00ab7f");
  const auto nonce = make_launch_nonce();
  ASSERT_TRUE(nonce);
  EXPECT_EQ(nonce->size(), 64u);
  EXPECT_EQ(nonce->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*nonce, *make_launch_nonce());
}

// The loop over a fake connection, with the fake clock and a schedule for the flags.
struct LoopRun {
  FakeTime time;
  std::unique_ptr<FakeEndpoint> fake = std::make_unique<FakeEndpoint>();
  FakeEndpoint* endpoint = fake.get();
  PipeSession session{std::make_unique<Proxy>(*fake)};
  std::vector<Json> submitted;
  std::function<bool(std::chrono::milliseconds)> signed_in = [](auto) { return true; };
  std::function<bool(std::chrono::milliseconds)> closing = [](auto) { return false; };
  std::chrono::milliseconds run_for = 35s;
  std::function<void()> at_exit;

  PipeSessionContext context() {
    return {kNonce, "user-1", "game-1", [this] { return signed_in(time.elapsed()); },
            [this] { return closing(time.elapsed()); },
            [this](const Json& payload) {
              submitted.push_back(payload);
              return !payload.is_object() || payload.value("ok", true);
            }};
  }
  // The messages written, as (milliseconds since the start, message).
  std::vector<std::pair<std::chrono::milliseconds, Json>> run() {
    std::vector<std::pair<std::chrono::milliseconds, Json>> timeline;
    std::size_t seen = 0;
    auto ctx = context();
    FakeEndpoint* fake = endpoint;
    run_pipe_loop(
        session,
        [&] {
          const auto messages = fake->written_messages();
          for (; seen < messages.size(); ++seen) timeline.emplace_back(time.elapsed(), messages[seen]);
          if (time.elapsed() < run_for) return true;
          if (at_exit) at_exit();
          return false;
        },
        ctx, time.clock(), PipeTimings{});
    const auto messages = fake->written_messages();
    for (; seen < messages.size(); ++seen) timeline.emplace_back(time.elapsed(), messages[seen]);
    return timeline;
  }
};

std::vector<std::string> states(const std::vector<std::pair<std::chrono::milliseconds, Json>>& timeline) {
  std::vector<std::string> out;
  for (const auto& [at, message] : timeline) {
    out.push_back(std::to_string(at.count() / 1000) + ":" + message.value("state", message.value("type", "")));
  }
  return out;
}

TEST(PipeLoop, RelaysTheLoginStateEveryTick) {
  LoopRun run;
  run.run_for = 75s;
  // Signed out from 25 s to 45 s.
  run.signed_in = [](auto t) { return t < 25s || t >= 45s; };
  using V = std::vector<std::string>;
  EXPECT_EQ(states(run.run()), (V{"0:authenticated", "10:authenticated", "20:authenticated", "30:logged_out",
                                  "60:authenticated", "70:authenticated"}));
}

TEST(PipeLoop, ASignOutBeforeTheFirstTickIsReported) {
  LoopRun run;
  run.run_for = 25s;
  run.signed_in = [](auto) { return false; };
  EXPECT_EQ(states(run.run()), std::vector<std::string>{"0:logged_out"});
}

TEST(PipeLoop, TellsOnceThatTheLauncherIsClosingAndThenStaysQuiet) {
  LoopRun run;
  run.closing = [](auto t) { return t >= 12'300ms; };
  const auto timeline = run.run();
  ASSERT_EQ(states(timeline), (std::vector<std::string>{"0:authenticated", "10:authenticated", "12:launcher_closing"}));
  EXPECT_LE(timeline[2].first, 12'300ms + 500ms);  // sent within a pass, seen at the next
  EXPECT_EQ(timeline[2].second["graceSeconds"], 120);
  EXPECT_EQ(timeline[2].second["timestamp"], 1'700'000'012);
}

TEST(PipeLoop, AFailedHeartbeatClosesTheSessionAndTheLoopWaitsForTheExit) {
  LoopRun run;
  run.endpoint->write_limit = 0;
  run.run();
  EXPECT_FALSE(run.session.is_open());
  EXPECT_EQ(run.time.elapsed(), 35s);
}

TEST(PipeLoop, AnswersSubmissionsAndIgnoresEverythingElse) {
  LoopRun run;
  run.run_for = 1s;
  const Json payload{{"eventId", "e"}};
  run.endpoint->incoming = {
      "not json\n",
      R"({"version":2,"type":"operation.submit","payload":{},"requestId":1})" "\n",
      R"({"version":"1","type":"operation.submit","payload":{},"requestId":2})" "\n",
      R"({"version":1.0,"type":"operation.submit","payload":{},"requestId":3})" "\n",
      R"({"version":1,"type":"operation.submit","requestId":4})" "\n",
      R"({"version":1,"type":"session.other","payload":{}})" "\n",
      R"({"version":1,"type":"operation.submit","payload":{"n":1},"requestId":7})" "\r\n",
      R"({"version":1,"type":"operation.submit","payload":{"ok":false}})" "\n",
      R"({"version":1,"type":"operation.submit","payload":{"n":2},"requestId":{"z":1,"a":[2]}})",
      "\n",
      R"({"version":1,"type":"operation.submit","payload":{"n":3},"requestId":8})" + std::string(1, '\0') + "x\n",
  };
  const auto timeline = run.run();
  std::vector<std::string> replies;
  for (const auto& [at, message] : timeline) {
    if (message["type"] == "operation.submit.result") replies.push_back(message.dump());
  }
  EXPECT_EQ(replies, (std::vector<std::string>{
                         R"({"accepted":true,"requestId":7,"type":"operation.submit.result","version":1})",
                         R"({"accepted":false,"requestId":null,"type":"operation.submit.result","version":1})",
                         R"({"accepted":true,"requestId":{"z":1,"a":[2]},"type":"operation.submit.result","version":1})"}));
  EXPECT_EQ(run.submitted.size(), 3u);
  EXPECT_TRUE(run.session.is_open());
}

TEST(PipeLoop, LinesSentJustBeforeTheExitAreStillHandled) {
  LoopRun run;
  run.run_for = 1s;
  FakeEndpoint* endpoint = run.endpoint;
  run.at_exit = [endpoint] {
    endpoint->incoming.push_back(R"({"version":1,"type":"operation.submit","payload":{},"requestId":"last"})" "\n");
  };
  run.run();
  ASSERT_EQ(run.submitted.size(), 1u);
  EXPECT_NE(endpoint->written.find(R"("requestId":"last")"), std::string::npos);
}

TEST(PipeLoop, AReplyWrittenInPartClosesTheSessionAndOneNotWrittenDoesNot) {
  for (const std::size_t room : {std::size_t{0}, std::size_t{10}}) {
    LoopRun run;
    run.run_for = 1s;
    run.signed_in = [](auto) { return false; };  // nothing but the logged_out notice, sent before the reply
    run.endpoint->incoming = {R"({"version":1,"type":"operation.submit","payload":{}})" "\n"};
    const std::size_t notice = session_state_message("logged_out", 60, 1'700'000'000).size() + 1;
    run.endpoint->write_limit = notice + room;
    run.run();
    EXPECT_EQ(run.session.is_open(), room == 0) << room;
  }
}

TEST(PipeLoop, ReadsAtMostAboutSixtyFourKilobytesAPass) {
  LoopRun run;
  run.run_for = 300ms;  // two passes
  const std::string line = R"({"version":1,"type":"session.chatter"})" "\n";
  std::string chunk;
  while (chunk.size() + line.size() <= kLoopReadBytes) chunk += line;
  for (int i = 0; i < 1000; ++i) run.endpoint->incoming.push_back(chunk);
  run.run();
  // Two passes and the one after the exit.
  EXPECT_LE(run.endpoint->reads, static_cast<int>(3 * kMaxReadPerPass / chunk.size()) + 3);
  EXPECT_TRUE(run.session.is_open());
}

TEST(PipeLoop, OverLongLinesAndDeepNestingAreRefused) {
  {
    LoopRun run;
    run.run_for = 1s;
    run.endpoint->incoming = {std::string(70000, 'x')};
    run.run();
    EXPECT_FALSE(run.session.is_open());
  }
  {
    LoopRun run;
    run.run_for = 1s;
    const auto nested = [](std::size_t depth) {
      // The message itself is the first level.
      return R"({"version":1,"type":"operation.submit","payload":)" + std::string(depth - 1, '[') +
             std::string(depth - 1, ']') + "}\n";
    };
    run.endpoint->incoming = {nested(65), nested(64), "[\"[[[[\\\"\"]\n"};
    run.run();
    ASSERT_EQ(run.submitted.size(), 1u);
    EXPECT_TRUE(run.session.is_open());
  }
  EXPECT_TRUE(json_depth_within(R"({"a":"[[[[[[","b":"\"{{{{"})", 1));
  EXPECT_FALSE(json_depth_within("[[[]]]", 2));
}

TEST(LoginTicker, FollowsSignOutAndSignInAsTheProtocolSays) {
  LoginTicker ticker;
  using N = LoginNotice;
  struct Tick {
    bool signed_in, closing;
    N notice;
  };
  for (const auto& t : {Tick{true, false, N::kHeartbeat}, Tick{false, false, N::kLoggedOut}, Tick{false, false, N::kNone},
                        Tick{true, false, N::kNone}, Tick{true, false, N::kHeartbeat}, Tick{true, true, N::kNone},
                        Tick{false, true, N::kNone}, Tick{true, true, N::kNone}}) {
    EXPECT_EQ(ticker.tick(t.signed_in, t.closing), t.notice);
  }
}

}  // namespace
}  // namespace launcher::launch
