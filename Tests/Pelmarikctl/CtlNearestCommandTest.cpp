#include "PelmarikCtl/CtlNearestCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmarik {
namespace {

TEST(CtlNearestCommandTest, EditDistanceCountsEachKindOfEditOnce) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  const Case cases[] = {
      {"status", "status", 0},  {"", "dpi", 3},          {"dpi", "", 3},          {"stats", "status", 1},
      {"statuss", "status", 1}, {"stotus", "status", 1}, {"stauts", "status", 1},  // a swap is one edit
      {"ab", "ba", 1},          {"ca", "abc", 3},        {"wheel", "hweel", 1},   {"reset", "reset-peak", 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ctlEditDistance(c.a, c.b), c.distance) << c.a << " -> " << c.b;
    EXPECT_EQ(ctlEditDistance(c.b, c.a), c.distance) << c.b << " -> " << c.a;
  }
}

TEST(CtlNearestCommandTest, NamesThePathWhoseLastWordIsNearest) {
  const std::vector<std::string> paths = {"status", "smooth",    "slot",      "dpi",   "dpi cycle",
                                          "bolt",   "bolt scan", "bolt pair", "reset", "reset-peak"};
  struct Case {
    const char* word;
    const char* nearest;
  };
  const Case cases[] = {
      {"stauts", "status"},
      {"STATUS", "status"},  // case does not count
      {"pair", "bolt pair"},
      {"cycel", "dpi cycle"},  // a word of a longer command
      {"slto", "slot"},
      {"resett", "reset"},  // the shorter of two neighbours
      {"reset-peek", "reset-peak"},
      {"zzzz", "slot"},  // four edits from slot, dpi, bolt, scan, pair: the first of them
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ctlNearestCommand(c.word, paths), c.nearest) << c.word;
  }
  EXPECT_EQ(ctlNearestCommand("status", {}), "");
}

}  // namespace
}  // namespace pelmarik
