/*
 * Tests CtlLiveBlock, which shows a changing block of status lines. On a pipe, each new line is
 * written once. On a terminal of a given width, the block is erased and redrawn in place and long
 * lines are cut. print() puts a permanent line above the block, and finish() leaves the block as
 * it stands.
 */
#include "PelmarikCtl/CtlLiveBlock.h"

#include <gtest/gtest.h>

#include <sstream>

namespace pelmarik {
namespace {

// Lines that were already written are not repeated. Shrinking the block to its first line writes
// nothing, and finish() adds nothing either.
TEST(CtlLiveBlockTest, PipeGetsOneLinePerChange) {
  std::ostringstream out;
  CtlLiveBlock block(out, false);
  block.show({"pairing: Opening"});
  block.show({"pairing: Opening"});
  block.print("found A");
  block.show({"waitingPasskey: Click", "L [R]"});
  block.show({"waitingPasskey: Click", "L R [Left+Right]"});
  block.show({"waitingPasskey: Click"});
  block.finish();
  block.print("paired in slot 3");
  EXPECT_EQ(out.str(),
            "pairing: Opening\nfound A\nwaitingPasskey: Click\nL [R]\nL R [Left+Right]\n"
            "paired in slot 3\n");
}

TEST(CtlLiveBlockTest, TerminalRedrawsInPlaceAndCutsLongLines) {
  std::ostringstream out;
  // At width 12, a line is cut to 11 columns ending in an ellipsis. Each redraw moves up one line
  // fewer than the block height, then erases from there down.
  CtlLiveBlock block(out, true, 12);
  block.show({"pairing: Opening"});
  block.show({"pairing: Opening"});  // unchanged: nothing written
  block.show({"waiting", "L [R] L L L L"});
  block.print("found A");
  block.show({"done"});
  block.finish();
  EXPECT_EQ(out.str(),
            "pairing: O…"                   // 11 columns: the 12th stays free
            "\r\x1b[Jwaiting\nL [R] L L …"  // one-line block erased, two drawn
            "\r\x1b[1A\x1b[Jfound A\nwaiting\nL [R] L L …"
            "\r\x1b[1A\x1b[Jdone\n");
}

}  // namespace
}  // namespace pelmarik
