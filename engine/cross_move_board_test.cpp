#include "engine/cross_move_board.h"

#include <gtest/gtest.h>

namespace engine {
namespace {
namespace cross_move_board_test {

using plan::CrossMoveItem;

const CrossMoveItem kReport{"report.docx", 1200, 1'700'000'000'123};

TEST(CrossMoveBoard, AnswersOnlyForOtherMembers) {
  CrossMoveBoard board;
  board.put("personal", {kReport});
  EXPECT_FALSE(board.get("personal", kReport));  // its own list is never consulted
  EXPECT_TRUE(board.get("ws:7", kReport));
  EXPECT_FALSE(board.get("ws:7", CrossMoveItem{"report.docx", 1200, 1'700'000'000'124}));
  EXPECT_FALSE(board.get("ws:7", CrossMoveItem{"report.docx", 1201, 1'700'000'000'123}));
  EXPECT_FALSE(board.get("ws:7", CrossMoveItem{"Report.docx", 1200, 1'700'000'000'123}));

  // Held by the asker and by another member: the other one counts.
  board.put("ws:7", {kReport, kReport});
  EXPECT_TRUE(board.get("personal", kReport));
  EXPECT_TRUE(board.get("ws:7", kReport));
  EXPECT_TRUE(board.get("ws:8", kReport));
}

TEST(CrossMoveBoard, APutReplacesTheListAndAnEmptyOneRemovesIt) {
  CrossMoveBoard board;
  const CrossMoveItem other{"b.txt", 3, -5};
  board.put("personal", {kReport, other});
  board.put("personal", {other});
  EXPECT_FALSE(board.get("ws:1", kReport));
  EXPECT_TRUE(board.get("ws:1", other));

  board.put("personal", {});
  EXPECT_FALSE(board.get("ws:1", other));

  board.put("ws:1", {other});
  board.put("ws:2", {other});
  board.clear_member("ws:1");
  EXPECT_TRUE(board.get("personal", other));  // ws:2 still holds it
  EXPECT_FALSE(board.get("ws:2", other));
  board.clear_member("ws:2");
  board.clear_member("ws:2");  // a member without a list is no error
  EXPECT_FALSE(board.get("personal", other));

  // The next pass of a cleared member publishes again.
  board.put("ws:1", {other});
  EXPECT_TRUE(board.get("personal", other));
}

TEST(CrossMoveBoard, AProbeAsksUnderItsMember) {
  CrossMoveBoard board;
  board.put("ws:3", {kReport});
  const BoardProbe own(board, "ws:3");
  const BoardProbe personal(board, "personal");
  const plan::CrossProbe& probe = personal;
  EXPECT_FALSE(own.held_elsewhere(kReport));
  EXPECT_TRUE(probe.held_elsewhere(kReport));
}

}  // namespace cross_move_board_test
}  // namespace
}  // namespace engine
