#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/support/pointer_controller.h"
#include "app/support/pointer_geometry.h"
#include "app/support/pointer_gesture.h"
#include "core/fake_clock.h"

using namespace std::chrono_literals;
using lumora::core::FakeClock;
using lumora::protocol::ControlMessage;
using namespace lumora::support;

namespace {

// "tap@0.5,0.5" style summaries keep the expected sequences readable.
std::string brief(const ControlMessage& m) {
    char buf[64];
    // A missing coordinate prints as -1.0000, which lies outside the 0 to 1 range and so cannot
    // pass for a real position.
    std::snprintf(buf, sizeof buf, "@%.4f,%.4f", m.value("x", -1.0), m.value("y", -1.0));
    return m.value("t", "") + buf;
}

std::vector<std::string> briefs(const std::vector<ControlMessage>& ms) {
    std::vector<std::string> out;
    out.reserve(ms.size());
    for (const auto& m : ms) {
        out.push_back(brief(m));
    }
    return out;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(ContainRect, FitsAndCentresOrFallsBackToTheWholeBox) {
    // In the first row the height decides: 500 * 1920 / 1080 = 888.8889 wide, centred on x = 500.
    // In the second the width does: 400 * 9 / 16 = 225 high, 112.5 either side of y = 500. A zero
    // or negative side in the box or the content gives the box back unchanged, even with a
    // negative bottom edge.
    struct Case {
        SizeF box, content;
        RectF want;
    } cases[] = {
        {{1000, 500}, {1920, 1080}, {500 - 888.8889 / 2, 0, 500 + 888.8889 / 2, 500}},
        {{400, 1000}, {16, 9}, {0, 500 - 112.5, 400, 500 + 112.5}},
        {{300, 200}, {0, 1080}, {0, 0, 300, 200}},
        {{300, 200}, {1920, -1}, {0, 0, 300, 200}},
        {{0, 200}, {1920, 1080}, {0, 0, 0, 200}},
        {{300, -5}, {1920, 1080}, {0, 0, 300, -5}},
    };
    for (const auto& c : cases) {
        const RectF r = containRect(c.box, c.content);
        EXPECT_NEAR(r.left, c.want.left, 1e-3);
        EXPECT_NEAR(r.top, c.want.top, 1e-3);
        EXPECT_NEAR(r.right, c.want.right, 1e-3);
        EXPECT_NEAR(r.bottom, c.want.bottom, 1e-3);
    }
}

TEST(NormalisePoint, MapsPointsOnThePictureAndRejectsTheRest) {
    const SizeF box{1000, 500};
    const SizeF content{1920, 1080};
    // The picture is 888.889 wide in a box of 1000, so it starts at x = 55.556; that is why x = 50
    // below misses it.
    const double left = (1000 - 500.0 * 1920 / 1080) / 2;
    auto at = [&](double x, double y) { return normalisePoint({x, y}, box, content); };

    auto corner = at(left, 0);
    ASSERT_TRUE(corner);
    EXPECT_NEAR(corner->x, 0, 1e-9);
    EXPECT_NEAR(corner->y, 0, 1e-9);
    auto centre = at(500, 250);
    ASSERT_TRUE(centre);
    EXPECT_NEAR(centre->x, 0.5, 1e-9);
    EXPECT_NEAR(centre->y, 0.5, 1e-9);

    EXPECT_FALSE(at(50, 250));          // in the letterbox
    EXPECT_FALSE(at(1000 - left, 10));  // the right edge is outside
    EXPECT_FALSE(at(500, 500));         // and so is the bottom edge
    EXPECT_FALSE(at(500, -0.01));
    EXPECT_FALSE(normalisePoint({0, 0}, {0, 500}, content));  // empty box: nothing maps
}

TEST(PointerGesture, TellsTapsLongPressesAndDragsApart) {
    // Rows sit on both sides of each limit: 5 pixels is still a tap and 6 a drag, 449 ms is a tap
    // and 450 ms a long press. Distance is judged on the pixel position, while the messages carry
    // the separate picture position.
    struct Case {
        const char* name;
        double moveBy;  // pixels to the right before release, 0 for none
        std::chrono::milliseconds hold;
        Strings onMove, onUp;
    } cases[] = {
        {"quick tap", 0, 100ms, {}, {"tap@0.1000,0.2000"}},
        {"wobble is still a tap", 5, 300ms, {}, {"tap@0.1000,0.2000"}},
        {"long press", 0, 1000ms, {}, {"down@0.1000,0.2000", "up@0.1000,0.2000"}},
        {"just under the tap time", 0, 449ms, {}, {"tap@0.1000,0.2000"}},
        {"at the tap time", 0, 450ms, {}, {"down@0.1000,0.2000", "up@0.1000,0.2000"}},
        {"drag", 7, 100ms, {"down@0.1000,0.2000", "move@0.3000,0.4000"}, {"up@0.9000,0.9000"}},
        {"drag at exactly the slop",
         6,
         100ms,
         {"down@0.1000,0.2000", "move@0.3000,0.4000"},
         {"up@0.9000,0.9000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        PointerGesture g(clock);
        EXPECT_TRUE(g.move({10, 10}, {0.3, 0.4}).empty()) << "no press yet";
        g.down({10, 10}, {0.1, 0.2});
        Strings moved;
        if (c.moveBy > 0) {
            moved = briefs(g.move({10 + c.moveBy, 10}, {0.3, 0.4}));
        }
        EXPECT_EQ(moved, c.onMove);
        clock.advance(c.hold);
        // The release point differs from the press point on purpose: taps and long presses have to
        // report where the press began, and only a drag's "up" uses the release point. A long
        // press sends its "down" and "up" together here, nothing earlier.
        EXPECT_EQ(briefs(g.up({0.9, 0.9})), c.onUp);
        EXPECT_FALSE(g.hasPress());
        EXPECT_TRUE(g.up({0.9, 0.9}).empty()) << "a second up has no press";
    }
}

TEST(PointerGesture, KeepsMovingOnceDraggingAndCancelForgetsThePress) {
    FakeClock clock;
    PointerGesture g(clock);
    g.down({0, 0}, {0.1, 0.1});
    // Vertical travel counts towards the slop as well. The first move past it yields two messages,
    // "down" and "move"; the next, one pixel further, yields a "move" alone, because the slop is
    // not applied again during a drag.
    EXPECT_EQ(g.move({0, 8}, {0.1, 0.2}).size(), 2u);
    EXPECT_EQ(briefs(g.move({0, 9}, {0.1, 0.25})), Strings{"move@0.1000,0.2500"});
    g.cancel();
    EXPECT_FALSE(g.dragging());
    EXPECT_TRUE(g.up({0.5, 0.5}).empty());
}

// The callbacks read the fixture's members at the moment of the call, so a test changes the
// picture size or takes control away just by assigning to content or canControl. Those members and
// the clock are declared before pointer, which is built from them.
class PointerControllerTest : public ::testing::Test {
protected:
    FakeClock clock;
    Strings sent;
    std::vector<ControlMessage> raw;
    SizeF content{1000, 500};  // fills the 1000 x 500 box exactly: x/1000, y/500
    bool canControl = true;
    int focusRequests = 0;
    PointerController pointer{
        clock,
        {.send =
             [this](const ControlMessage& m) {
                 // The scroll amount is added only when the message has one, so the other expected
                 // strings stay short.
                 sent.push_back(brief(m) + (m.contains("dy") ? " dy=" + m["dy"].dump() : ""));
                 raw.push_back(m);
                 return true;
             },
         .contentSize = [this] { return content; },
         .canControl = [this] { return canControl; },
         .requestFocus = [this] { ++focusRequests; }}};

    void SetUp() override { pointer.setBox({1000, 500}); }
};

TEST_F(PointerControllerTest, ButtonsDecideWhatAPressDoes) {
    pointer.press({100, 100}, PointerKind::Mouse, kSecondaryButton);
    EXPECT_EQ(sent, Strings{"rclick@0.1000,0.2000"});
    pointer.release({100, 100});  // the right click has no gesture behind it
    pointer.press({100, 100}, PointerKind::Mouse, kMiddleButton);
    pointer.release({100, 100});
    // Two buttons at once count as neither a tap nor a right click, so the list of sent messages
    // stays as it was.
    pointer.press({100, 100}, PointerKind::Mouse, kPrimaryButton | kSecondaryButton);
    pointer.release({100, 100});
    EXPECT_EQ(sent, Strings{"rclick@0.1000,0.2000"});
    // Three presses so far, and each asked for focus, including the two that sent nothing.
    EXPECT_EQ(focusRequests, 4 - 1);

    // A touch carries no button bits and still acts as a primary press. The one-pixel slip before
    // release stays within the slop, so the tap keeps the press position.
    pointer.press({200, 100}, PointerKind::Touch, 0);
    pointer.release({201, 100});
    EXPECT_EQ(sent.back(), "tap@0.2000,0.2000");
}

TEST_F(PointerControllerTest, PressOutsideThePictureStartsNothing) {
    content = {500, 500};  // picture spans x 250..750
    pointer.press({100, 250}, PointerKind::Mouse, kPrimaryButton);
    // This move is over the picture, but a press that began in the side bar must not turn into a
    // drag on the way in.
    pointer.move({400, 250});
    pointer.release({400, 250});
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(focusRequests, 1) << "focus still moves to the view";
}

// Times after the first sent move: 120 and 130 are held back at 10 and 20 ms, 140 goes out at 33
// ms and replaces them, and 150 is held back 32 ms later. The release has to send 150 before its
// "up", so the device sees the whole path; 120 and 130 are never sent.
TEST_F(PointerControllerTest, LimitsMovesAndDeliversTheHeldBackOneBeforeUp) {
    pointer.press({100, 100}, PointerKind::Mouse, kPrimaryButton);
    pointer.move({110, 100});  // starts the drag: down + first move go out at once
    clock.advance(10ms);
    pointer.move({120, 100});  // held back
    clock.advance(10ms);
    pointer.move({130, 100});  // replaces the held-back one
    EXPECT_TRUE(pointer.hasPendingMove());
    clock.advance(13ms);  // 33 ms since the last sent move
    pointer.move({140, 100});
    EXPECT_FALSE(pointer.hasPendingMove());
    clock.advance(32ms);
    pointer.move({150, 100});  // 32 ms: held back
    clock.advance(1ms);
    pointer.release({160, 100});
    EXPECT_EQ(sent, (Strings{"down@0.1000,0.2000", "move@0.1100,0.2000", "move@0.1400,0.2000",
                             "move@0.1500,0.2000", "up@0.1600,0.2000"}));
}

TEST_F(PointerControllerTest, DragThatLeavesThePictureStaysPinnedToItsEdge) {
    pointer.press({900, 100}, PointerKind::Mouse, kPrimaryButton);
    pointer.move({1200, 100});
    clock.advance(40ms);
    pointer.move({1500, -50});
    pointer.release({2000, 900});
    ASSERT_EQ(raw.size(), 4u);
    // The right and bottom edges lie outside the picture, so a pinned point stops 0.001 pixel
    // short of them: 999.999 / 1000 = 0.999999. brief() would round that to 1.0000, so the raw
    // values are compared. The top edge is inside, so y = -50 becomes exactly 0.
    const double nearRight = (1000 - 0.001) / 1000;
    for (std::size_t i : {1u, 2u, 3u}) {
        EXPECT_DOUBLE_EQ(raw[i]["x"].get<double>(), nearRight) << i;
    }
    EXPECT_DOUBLE_EQ(raw[2]["y"].get<double>(), 0);
    EXPECT_DOUBLE_EQ(raw[3]["y"].get<double>(), (500 - 0.001) / 500);
    EXPECT_EQ(raw[3]["t"], "up");
}

TEST_F(PointerControllerTest, CancelSendsNoUpAndDropsTheHeldBackMove) {
    pointer.press({100, 100}, PointerKind::Mouse, kPrimaryButton);
    pointer.move({110, 100});
    clock.advance(5ms);
    pointer.move({150, 100});  // held back
    pointer.cancel();
    // With the press forgotten, the release finds nothing to end: neither the held-back move to
    // 0.15 nor an "up" goes out.
    pointer.release({150, 100});
    EXPECT_EQ(sent, (Strings{"down@0.1000,0.2000", "move@0.1100,0.2000"}));

    pointer.press({300, 300}, PointerKind::Mouse, kPrimaryButton);
    pointer.release({300, 300});
    EXPECT_EQ(sent.back(), "tap@0.3000,0.6000") << "no stale move before the next tap";
    EXPECT_EQ(sent.size(), 3u);
}

TEST_F(PointerControllerTest, AHeldBackMoveNeverLeadsTheNextGesture) {
    for (const bool controlGoes : {false, true}) {
        SCOPED_TRACE(controlGoes ? "control went mid-drag" : "a press mid-drag");
        sent.clear();
        clock.advance(1s);
        pointer.press({100, 100}, PointerKind::Mouse, kPrimaryButton);
        pointer.move({110, 100});
        clock.advance(5ms);
        pointer.move({150, 100});  // held back
        ASSERT_TRUE(pointer.hasPendingMove());
        if (controlGoes) {
            canControl = false;
            pointer.move({160, 100});
            EXPECT_FALSE(pointer.hasPendingMove());
            canControl = true;
        }
        pointer.press({300, 300}, PointerKind::Mouse, kPrimaryButton);
        pointer.release({300, 300});
        EXPECT_EQ(sent, (Strings{"down@0.1000,0.2000", "move@0.1100,0.2000", "tap@0.3000,0.6000"}));
    }
}

TEST_F(PointerControllerTest, WheelAndTrackpadScroll) {
    pointer.wheel({500, 250}, 0);
    pointer.wheel({500, 250}, 120);
    pointer.wheel({1500, 250}, 120);  // off the picture
    pointer.pan({500, 250}, 0.9);
    pointer.pan({500, 250}, -0.99);
    pointer.pan({500, 250}, 3);
    pointer.pan({500, 250}, -1);
    EXPECT_EQ(sent, (Strings{"scroll@0.5000,0.5000 dy=120.0", "scroll@0.5000,0.5000 dy=-6.0",
                             "scroll@0.5000,0.5000 dy=2.0"}));
}

TEST_F(PointerControllerTest, WithoutControlOnlyCancelWorks) {
    pointer.press({100, 100}, PointerKind::Mouse, kPrimaryButton);
    pointer.move({150, 100});
    canControl = false;
    EXPECT_FALSE(pointer.precisionCursor());
    pointer.release({150, 100});
    pointer.press({100, 100}, PointerKind::Mouse, kSecondaryButton);
    pointer.wheel({100, 100}, 10);
    pointer.pan({100, 100}, 10);
    EXPECT_EQ(sent.size(), 2u) << "only the drag start from before control was lost";
    pointer.cancel();
    canControl = true;
    // Control is back, so only the earlier cancel() can explain the silence: it has to work even
    // while control is missing, or an old drag would carry on here.
    pointer.move({200, 100});
    EXPECT_EQ(sent.size(), 2u) << "the press was cancelled";
}
