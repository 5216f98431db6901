#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cross_move_board.h"

namespace engine {
namespace {
namespace cross_move_board_tsan_test {

using plan::CrossMoveItem;

// Members publishing and asking at once, as engines on different threads would: every answer
// stays one the board could give, and the final board reflects each member's last put.
TEST(CrossMoveBoardThreads, PutsAndGetsFromSeveralThreads) {
  CrossMoveBoard board;
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  const CrossMoveItem shared{"shared.txt", 1, 1};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&board, &shared, t] {
      const std::string me = "ws:" + std::to_string(t);
      for (int round = 0; round < kRounds; ++round) {
        std::vector<CrossMoveItem> list = {shared, {"own-" + me, 2, round}};
        if (round % 3 == 0) list.clear();
        board.put(me, std::move(list));
        // Nobody else publishes this member's own items.
        EXPECT_FALSE(board.get(me, {"own-" + me, 2, round}));
      }
      board.put(me, {shared});
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(board.get("personal", shared));
  EXPECT_TRUE(board.get("ws:0", shared));
  for (int t = 0; t < kThreads; ++t) board.clear_member("ws:" + std::to_string(t));
  EXPECT_FALSE(board.get("personal", shared));
}

}  // namespace cross_move_board_tsan_test
}  // namespace
}  // namespace engine
