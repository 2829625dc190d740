/*
 * These tests check final_frame, limit_to_work_area and step_frame against worked numbers. They
 * then drive animate_window_transition through FakeWindow, which records each resize, move and
 * centre as text and counts the pauses. That lets the tests check the order and count of calls,
 * the reduced-motion jump and the fallback messages.
 */
#include "launcher/core/window_transition.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace launcher::core {
namespace {

TEST(WindowTransition, FinalFrameIsScaledCappedAndCentred) {
  struct Case {
    Frame work;
    double scale;
    shell::Size target;
    Frame expected;
  };
  for (const auto& c : {
           // Take the 2560x1400 case at scale 1.5. The target becomes 2100x1170, under caps of
           // 2355 and 1288, so it is centred at (230, 115).
           Case{{0, 0, 1920, 1040}, 1.0, kMainShape, {260, 130, 1400, 780}},   // 1080p with a 40 px panel
           Case{{0, 0, 1366, 728}, 1.0, kMainShape, {54, 29, 1257, 670}},      // capped at 92 %
           Case{{0, 0, 2560, 1400}, 1.5, kMainShape, {230, 115, 2100, 1170}},  // scaled, not capped
           Case{{100, 50, 1920, 1040}, 1.0, kLoginShape, {880, 330, 360, 480}},
           Case{{0, 0, 300, 300}, 2.0, kLoginShape, {12, 12, 276, 276}},
       }) {
    EXPECT_EQ(final_frame(c.work, c.scale, c.target), c.expected) << c.work.width << "x" << c.work.height;
  }
}

TEST(WindowTransition, MinimumSizeWinsOverTheCapWithinTheWorkArea) {
  struct Case {
    Frame work;
    double scale;
    Frame expected;
  };
  // Take the 2200x1300 case at scale 2. The caps give 2024x1196, the doubled minimum of 2048x1280
  // wins, and centring gives (10+76, 20+10) = (86, 30).
  for (const auto& c : {
           Case{{0, 0, 1024, 728}, 1.0, {0, 29, 1024, 670}},       // 1024 by 768 with a panel: 92 % is 942 wide
           Case{{0, 0, 1112, 695}, 1.0, {44, 27, 1024, 640}},      // just below the cap's reach in both ways
           Case{{0, 0, 800, 600}, 1.0, {0, 0, 800, 600}},          // smaller than the minimum: the work area
           Case{{10, 20, 2200, 1300}, 2.0, {86, 30, 2048, 1280}},  // the minimum is scaled too
           Case{{0, 0, 1920, 1040}, 1.0, {260, 130, 1400, 780}},   // room enough: unchanged
       }) {
    const Frame frame = final_frame(c.work, c.scale, kMainShape, kMainMinimumSize);
    EXPECT_EQ(frame, c.expected) << c.work.width << "x" << c.work.height;
    // Whatever the case, the frame must start no further left than the work area and end inside it
    // to the right and at the bottom.
    EXPECT_GE(frame.x, c.work.x);
    EXPECT_LE(frame.x + frame.width, c.work.x + c.work.width);
    EXPECT_LE(frame.y + frame.height, c.work.y + c.work.height);
  }
  // Only the work area's logical size matters here, so scale 2 still gives 800x600.
  EXPECT_EQ(limit_to_work_area(kMainMinimumSize, {{0, 0, 1920, 1040}, 1}), kMainMinimumSize);
  EXPECT_EQ(limit_to_work_area(kMainMinimumSize, {{0, 0, 800, 600}, 2}), (shell::Size{800, 600}));
}

TEST(WindowTransition, EaseOutEndsExactlyAtTheTarget) {
  const Frame start{0, 0, 360, 480}, end{260, 130, 1400, 780};
  Frame previous = start;
  for (int step = 1; step <= kTransitionSteps; ++step) {
    const Frame frame = step_frame(start, end, step);
    EXPECT_GE(frame.width, previous.width);
    EXPECT_GE(frame.x, previous.x);
    previous = frame;
  }
  EXPECT_EQ(previous, end);
  // Step 1 adds 148 to the width (508-360). Step 19 has e=0.999875, giving nearest(1399.87)=1400,
  // so 0 is left to go.
  EXPECT_GT(step_frame(start, end, 1).width - start.width, end.width - step_frame(start, end, 19).width)
      << "ease-out moves fastest first";
}

// Records what a transition asks of its window.
struct FakeWindow {
  // The fake's outer position is fixed at (10, 20) and its size at 360x480. The monitor defaults
  // to a 1920x1040 work area at scale 1.
  std::optional<shell::MonitorArea> monitor = shell::MonitorArea{{0, 0, 1920, 1040}, 1};
  // An empty text means the call succeeds, and any other text is returned as its error.
  std::string fail_resize_with;
  std::string fail_center_with;
  std::vector<std::string> ops;
  int pauses = 0;

  // The closures capture this, so the fake must outlive the TransitionWindow it returns.
  TransitionWindow window() {
    return TransitionWindow{
        .monitor = [this]() -> std::expected<std::optional<shell::MonitorArea>, std::string> { return monitor; },
        .outer_position = [this]() -> std::expected<shell::Point, std::string> { return shell::Point{10, 20}; },
        .outer_size = []() -> std::expected<shell::Size, std::string> { return shell::Size{360, 480}; },
        .resize = [this](shell::Size size) -> shell::WindowResult {
          ops.push_back("size " + std::to_string(size.width) + "x" + std::to_string(size.height));
          if (!fail_resize_with.empty()) return std::unexpected(fail_resize_with);
          return {};
        },
        .move = [this](shell::Point point) -> shell::WindowResult {
          ops.push_back("move " + std::to_string(point.x) + "," + std::to_string(point.y));
          return {};
        },
        .center = [this]() -> shell::WindowResult {
          ops.push_back("center");
          if (!fail_center_with.empty()) return std::unexpected(fail_center_with);
          return {};
        },
    };
  }
  // Every pause must ask for kTransitionPause exactly.
  Pause pause() {
    return [this](std::chrono::milliseconds wait) {
      EXPECT_EQ(wait, kTransitionPause);
      ++pauses;
    };
  }
};

TEST(WindowTransition, ReducedMotionJumpsInOneResizeAndOneMove) {
  FakeWindow fake;
  ASSERT_TRUE(animate_window_transition(fake.window(), kMainShape, true, fake.pause()));
  // 1400x780 fits the 1920x1040 area uncapped, so centring gives (260, 130).
  EXPECT_EQ(fake.ops, (std::vector<std::string>{"size 1400x780", "move 260,130"}));
  EXPECT_EQ(fake.pauses, 0);
}

TEST(WindowTransition, NarrowScreenEndsInsideTheWorkAreaAtTheMinimumSize) {
  FakeWindow fake;
  fake.monitor = shell::MonitorArea{{0, 0, 1024, 728}, 1};
  ASSERT_TRUE(animate_window_transition(fake.window(), kMainShape, true, fake.pause(), kMainMinimumSize));
  // These are the same numbers as the 1024x728 final_frame case: the minimum width fills the area,
  // and the height stays at the 92 % cap.
  EXPECT_EQ(fake.ops, (std::vector<std::string>{"size 1024x670", "move 0,29"}));
}

// The work area is 2560x1600 physical, and the target is 720x960 physical with caps of 2355 and
// 1472. It is centred at (920, 320) physical, which halves to (460, 160) logical.
TEST(WindowTransition, AnimationTakesTwentyPausedStepsAndEndsOnTheFinalFrame) {
  FakeWindow fake;
  fake.monitor = shell::MonitorArea{{0, 0, 1280, 800}, 2};  // 2560 by 1600 physical
  ASSERT_TRUE(animate_window_transition(fake.window(), kLoginShape, false, fake.pause()));
  // Each of the 20 steps adds a resize and then a move, so the final frame is at entries 38 and
  // 39.
  ASSERT_EQ(fake.ops.size(), 40u);
  EXPECT_EQ(fake.pauses, 20);
  // 360 by 480 logical at scale 2 is 720 by 960 physical, centred, then back to logical pixels.
  EXPECT_EQ(fake.ops[38], "size 360x480");
  EXPECT_EQ(fake.ops[39], "move 460,160");
}

TEST(WindowTransition, FallsBackToTheCentredTargetAndReportsWhenThatFailsToo) {
  struct Case {
    bool has_monitor;
    std::string fail_center;
    std::optional<std::string> error;
  };
  for (const auto& c : {Case{false, "", std::nullopt},
                        Case{false, "no screen", "无法确定窗口所在显示器; fallback failed: no screen"}}) {
    FakeWindow fake;
    if (!c.has_monitor) fake.monitor.reset();
    fake.fail_center_with = c.fail_center;
    auto result = animate_window_transition(fake.window(), kMainShape, false, fake.pause());
    // Without a monitor, transition fails before any operation, so only the fallback's uncapped
    // resize and centre are recorded.
    EXPECT_EQ(fake.ops, (std::vector<std::string>{"size 1400x780", "center"}));
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result);
    }
  }
  // Here the reduced-motion resize fails first. The fallback resize fails the same way, so center
  // is never called and "gone" appears twice.
  FakeWindow failing;
  failing.fail_resize_with = "gone";
  auto result = animate_window_transition(failing.window(), kMainShape, true, failing.pause());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "gone; fallback failed: gone");
}

}  // namespace
}  // namespace launcher::core
