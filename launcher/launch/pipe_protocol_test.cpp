#include "launcher/launch/pipe_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <numeric>

#include "launcher/launch/operation_intake.hpp"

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
    // Once the application has closed its end, every write fails.
    if (fail_on && (broken || bytes.find(*fail_on) != std::string_view::npos)) {
      broken = true;
      return {IoStatus::kClosed, 0};
    }
    if (write_limit) {
      const std::size_t n = std::min(bytes.size(), *write_limit);
      *write_limit -= n;
      written.append(bytes.substr(0, n));
      return n == 0 ? IoResult{IoStatus::kWouldBlock, 0} : IoResult{IoStatus::kDone, n};
    }
    written.append(bytes);
    return {IoStatus::kDone, bytes.size()};
  }
  // The whole lines written from `start` on; `start` moves past them.
  std::vector<Json> written_messages(std::size_t& start) const {
    std::vector<Json> messages;
    for (auto end = written.find('\n', start); end != std::string::npos; end = written.find('\n', start)) {
      messages.push_back(Json::parse(written.substr(start, end - start)));
      start = end + 1;
    }
    return messages;
  }
  std::vector<Json> written_messages() const {
    std::size_t start = 0;
    return written_messages(start);
  }

  std::deque<std::string> incoming;
  bool closed = false;
  std::optional<std::size_t> write_limit;  // bytes the application takes before writes would block
  std::optional<std::string> fail_on;      // a write of a line holding this text fails, and so does every later one
  bool broken = false;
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
  std::function<void()> each_pass;  // at the start of every pass while the application runs
  services::ClosingNotices* notices = nullptr;

  PipeSessionContext context() {
    return {kNonce, "user-1", "game-1", [this] { return signed_in(time.elapsed()); },
            [this] { return closing(time.elapsed()); },
            [this](const Json& payload) {
              submitted.push_back(payload);
              return !payload.is_object() || payload.value("ok", true);
            },
            notices};
  }
  // The messages written, as (milliseconds since the start, message).
  std::vector<std::pair<std::chrono::milliseconds, Json>> run() {
    std::vector<std::pair<std::chrono::milliseconds, Json>> timeline;
    std::size_t seen = 0;
    auto ctx = context();
    FakeEndpoint* fake = endpoint;
    const auto note_written = [&] {
      for (auto& message : fake->written_messages(seen)) timeline.emplace_back(time.elapsed(), std::move(message));
    };
    run_pipe_loop(
        session,
        [&] {
          note_written();
          if (time.elapsed() < run_for) {
            if (each_pass) each_pass();
            return true;
          }
          if (at_exit) at_exit();
          return false;
        },
        ctx, time.clock(), PipeTimings{});
    note_written();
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

// An operation.submit line of the payload {"n": n, ...`more`}, answered by the request id `n`.
std::string submit_line(int n, const Json& more = Json::object()) {
  Json payload{{"n", n}};
  payload.update(more);
  return Json{{"version", 1}, {"type", "operation.submit"}, {"requestId", n}, {"payload", payload}}.dump() + "\n";
}

std::vector<int> numbers_submitted(const LoopRun& run) {
  std::vector<int> numbers;
  for (const auto& payload : run.submitted) numbers.push_back(payload.value("n", -1));
  return numbers;
}

std::vector<int> numbers_answered(const FakeEndpoint& endpoint) {
  std::vector<int> numbers;
  for (const auto& message : endpoint.written_messages()) {
    if (message["type"] == "operation.submit.result") numbers.push_back(message["requestId"].get<int>());
  }
  return numbers;
}

std::vector<int> count_to(int n) {
  std::vector<int> numbers(static_cast<std::size_t>(n));
  std::iota(numbers.begin(), numbers.end(), 0);
  return numbers;
}

// Whatever closes the session, what the application wrote before is stored, each record once and in order:
// the records already wait on the connection when the write fails by the fake's hand, or when the
// application ends.
TEST(PipeLoop, NoRecordWaitingIsLostWhateverClosesTheSession) {
  struct Case {
    const char* what;
    const char* fail_on;  // a write of a line holding this text fails, and every later one; none: none fails
    bool signed_in, closing;
    int waiting;  // records waiting from the start
    int at_end;   // records written right before the application's end
    bool closed;  // the application closes its end after its last record
    int answered;
    bool open;  // at the application's end
  };
  const Case cases[] = {
      {"a heartbeat cannot be written", "session.heartbeat", true, false, 20, 0, false, 0, false},
      {"a logged_out cannot be written", "logged_out", false, false, 20, 0, false, 0, false},
      {"an answer cannot be written", "operation.submit.result", true, false, 20, 0, false, 0, false},
      {"an answer after the first cannot be written", R"("requestId":1,)", true, false, 20, 0, false, 1, false},
      // Of no consequence: the session stays open, and records are stored though no longer answered.
      {"the closing notice cannot be written", "launcher_closing", true, true, 20, 5, false, 0, true},
      {"records past 64 KiB written right before the end", nullptr, true, false, 0, 60, true, 60, false},
      {"the application closes its end after its records", nullptr, true, false, 20, 0, true, 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopRun run;
    // Records of some 4 KB: 20 of them are more than a pass reads.
    const auto write_records = [&](int from, int to) {
      for (int n = from; n < to; ++n) run.endpoint->incoming.push_back(submit_line(n, {{"pad", std::string(4000, 'p')}}));
      run.endpoint->closed = c.closed && to == c.waiting + c.at_end;
    };
    if (c.fail_on != nullptr) run.endpoint->fail_on = c.fail_on;
    run.signed_in = [&](auto) { return c.signed_in; };
    run.closing = [&](auto) { return c.closing; };
    write_records(0, c.waiting);
    run.at_exit = [&] { write_records(c.waiting, c.waiting + c.at_end); };
    run.run();
    EXPECT_EQ(numbers_submitted(run), count_to(c.waiting + c.at_end));
    EXPECT_EQ(numbers_answered(*run.endpoint), count_to(c.answered));
    EXPECT_EQ(run.session.is_open(), c.open);
    EXPECT_EQ(run.time.elapsed(), run.run_for) << "the loop waits for the application's end";
  }
}

// A full send buffer is backpressure: what the launcher writes waits, bounded, until the application reads
// again, and arrives whole and in order. Heartbeats not yet begun give way to the newest; logged_out and the
// closing notice keep their place.
TEST(PipeLoop, AnApplicationThatDoesNotReadForAWhileLosesNothing) {
  LoopRun run;
  run.run_for = 40s;
  run.signed_in = [](auto t) { return t < 25s; };
  run.closing = [](auto t) { return t >= 32s; };
  run.endpoint->write_limit = 10;  // the first heartbeat goes out in part, then nothing more
  run.each_pass = [&] {
    const auto t = run.time.elapsed();
    if (t == 1s) {
      for (int n = 0; n < 5; ++n) run.endpoint->incoming.push_back(submit_line(n));
    }
    if (t == 35s) run.endpoint->write_limit.reset();  // it reads again
    if (t == 36s) run.endpoint->incoming.push_back(submit_line(5));
  };
  const auto timeline = run.run();
  using V = std::vector<std::string>;
  // When each line reached the application, and what it said.
  EXPECT_EQ(states(timeline), (V{"35:authenticated", "35:operation.submit.result", "35:operation.submit.result",
                                 "35:operation.submit.result", "35:operation.submit.result", "35:operation.submit.result",
                                 "35:authenticated", "35:logged_out", "35:launcher_closing", "36:operation.submit.result"}));
  EXPECT_EQ(timeline[0].second["timestamp"], 1'700'000'000);
  EXPECT_EQ(timeline[6].second["timestamp"], 1'700'000'020) << "the newest heartbeat not yet begun";
  EXPECT_EQ(numbers_submitted(run), count_to(6));
  EXPECT_EQ(numbers_answered(*run.endpoint), count_to(6));
  EXPECT_TRUE(run.session.is_open());
}

// A close of the launcher does not wait for an application that does not read.
TEST(PipeLoop, TheClosingNoticeCountsAsGivenOnceQueued) {
  LoopRun run;
  services::ClosingNotices notices;
  run.notices = &notices;
  run.run_for = 1s;
  run.closing = [](auto) { return true; };
  run.endpoint->write_limit = 0;
  std::vector<std::size_t> owed;
  run.each_pass = [&] { owed.push_back(notices.owed()); };
  run.run();
  ASSERT_GE(owed.size(), 2u);
  EXPECT_EQ(owed[0], 1u);
  EXPECT_EQ(owed[1], 0u);
  EXPECT_TRUE(run.endpoint->written.empty());
}

// An application that writes 1,000 records before it reads, each answer some 2 KiB: past 1 MiB waiting to
// be written, no new line is taken until the application reads; then every record is stored and answered.
TEST(PipeLoop, AnApplicationThatWritesBeforeItReadsIsHeldAtTheQueuesBound) {
  LoopRun run;
  run.run_for = 40s;
  run.endpoint->write_limit = 0;
  const Json long_id(std::string(2048, 'r'));
  const std::string answer_bytes = submit_result_message(true, Json::array({0, long_id})) + "\n";
  for (int n = 0; n < 1000; ++n) {
    run.endpoint->incoming.push_back(
        Json{{"version", 1}, {"type", "operation.submit"}, {"requestId", {n, long_id}}, {"payload", {{"n", n}}}}.dump() +
        "\n");
  }
  std::size_t most_queued = 0, most_buffered = 0, taken_while_blocked = 0;
  run.each_pass = [&] {
    most_queued = std::max(most_queued, run.session.queued_bytes());
    most_buffered = std::max(most_buffered, run.session.buffer().size());
    if (run.time.elapsed() == 20s) {
      taken_while_blocked = run.submitted.size();
      run.endpoint->write_limit.reset();
    }
  };
  run.run();
  EXPECT_LE(most_queued, kMaxQueuedBytes + answer_bytes.size() + 8);
  EXPECT_LE(most_buffered, kLoopReadBytes);
  EXPECT_LT(taken_while_blocked, 1000u);
  EXPECT_GE(taken_while_blocked, kMaxQueuedBytes / (answer_bytes.size() + 8));
  EXPECT_EQ(numbers_submitted(run), count_to(1000));
  std::vector<int> answered;
  for (const auto& message : run.endpoint->written_messages()) {
    if (message["type"] == "operation.submit.result") answered.push_back(message["requestId"][0].get<int>());
  }
  EXPECT_EQ(answered, count_to(1000));
  EXPECT_TRUE(run.session.is_open());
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

TEST(PipeLoop, AReplyThatMeetsAFullBufferWaitsAndIsWrittenWhole) {
  for (const std::size_t room : {std::size_t{0}, std::size_t{10}}) {
    LoopRun run;
    run.run_for = 2s;
    run.signed_in = [](auto) { return false; };  // nothing but the logged_out notice, sent before the reply
    run.endpoint->incoming = {R"({"version":1,"type":"operation.submit","payload":{},"requestId":3})" "\n"};
    const std::size_t notice = session_state_message("logged_out", 60, 1'700'000'000).size() + 1;
    run.endpoint->write_limit = notice + room;
    run.each_pass = [&] {
      if (run.time.elapsed() == 1s) run.endpoint->write_limit.reset();
    };
    const auto timeline = run.run();
    EXPECT_EQ(states(timeline), (std::vector<std::string>{"0:logged_out", "1:operation.submit.result"})) << room;
    EXPECT_TRUE(run.session.is_open()) << room;
  }
}

TEST(PipeLoop, ReadsStayWithinTheirBounds) {
  const std::string line = R"({"version":1,"type":"session.chatter"})" "\n";
  std::string chunk;
  while (chunk.size() + line.size() <= kLoopReadBytes) chunk += line;
  {
    LoopRun run;
    run.run_for = 300ms;  // two passes
    for (int i = 0; i < 1000; ++i) run.endpoint->incoming.push_back(chunk);
    int reads_while_running = 0;
    run.at_exit = [&] { reads_while_running = run.endpoint->reads; };
    run.run();
    EXPECT_LE(reads_while_running, static_cast<int>(2 * kMaxReadPerPass / chunk.size()) + 2);
    EXPECT_LE(run.endpoint->reads - reads_while_running, static_cast<int>(kMaxReadAtClose / chunk.size()) + 1);
    EXPECT_GE(run.endpoint->reads - reads_while_running, static_cast<int>(kMaxReadAtClose / chunk.size()) - 1);
    EXPECT_TRUE(run.session.is_open());
  }
  {
    LoopRun run;
    run.run_for = 1s;
    for (int i = 0; i < 1000; ++i) run.endpoint->incoming.push_back(std::string(kLoopReadBytes, 'x'));
    std::size_t most_buffered = 0;
    run.each_pass = [&] { most_buffered = std::max(most_buffered, run.session.buffer().size()); };
    run.run();
    EXPECT_FALSE(run.session.is_open());
    EXPECT_LE(run.endpoint->reads, static_cast<int>(kMaxLineBytes / kLoopReadBytes) + 1);
    EXPECT_LE(most_buffered, kMaxLineBytes);
  }
}

// A payload of `bytes` once written compact: {"s": text} of three-byte characters, ASCII making up the rest.
Json payload_of(std::size_t bytes) {
  const std::size_t room = bytes - Json{{"s", ""}}.dump().size();
  std::string text;
  while (text.size() + 3 <= room) text += "学";
  text.append(room - text.size(), 'x');
  return Json{{"s", text}};
}

// Each line is taken up to the bound that admits the largest valid message, however the application wrote
// it; a longer one closes the session once the lines before it are handled.
TEST(PipeLoop, LinesUpToTheirBoundAreTakenAndALongerOneClosesTheSession) {
  const Json at_bound{{"version", 1}, {"type", "operation.submit"}, {"requestId", 0}, {"payload", payload_of(kMaxPayloadBytes)}};
  std::string spaced = at_bound.dump(1);
  std::replace(spaced.begin(), spaced.end(), '\n', ' ');
  const std::string too_long(kMaxLineBytes + 1, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> incoming;
    int handled;
    bool open;
  };
  const Case cases[] = {
      {"a payload at its bound", {at_bound.dump() + "\n" + submit_line(1)}, 2, true},
      {"the same with white space", {spaced + "\r\n", submit_line(1)}, 2, true},
      {"the same with \\u escapes", {at_bound.dump(-1, ' ', true) + "\n", submit_line(1)}, 2, true},
      {"70000 bytes without a line feed", {submit_line(0), std::string(70000, 'x')}, 1, true},
      {"a line past the bound", {submit_line(0) + too_long + "\n" + submit_line(1)}, 1, false},
      {"a line growing past the bound", {submit_line(0) + too_long}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopRun run;
    run.run_for = 1s;
    run.endpoint->incoming = {c.incoming.begin(), c.incoming.end()};
    run.run();
    EXPECT_EQ(numbers_submitted(run).size(), static_cast<std::size_t>(c.handled));
    EXPECT_EQ(numbers_answered(*run.endpoint), count_to(c.handled));
    EXPECT_EQ(run.session.is_open(), c.open);
    if (c.handled == 2) {
      EXPECT_EQ(run.submitted[0].dump().size(), kMaxPayloadBytes);
    }
  }
}

TEST(PipeLoop, DeepNestingIsRefused) {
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
