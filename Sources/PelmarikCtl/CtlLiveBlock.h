#pragma once
// A few lines of progress at the bottom of the output that change while a command
// runs, with lines for good printed above them. On a terminal the block is redrawn in
// place (cursor up, erase to the end of the screen) and each line is cut to the width
// so that it never wraps; elsewhere (a pipe, a file, a test) nothing is erased and
// each changed line is printed once, so scripts read one line per change.

#include <iosfwd>
#include <string>
#include <vector>

namespace pelmarik {

class CtlLiveBlock {
 public:
  // columns: the terminal's width; 0 = unknown (no cutting).
  CtlLiveBlock(std::ostream& out, bool terminal, int columns = 0);

  CtlLiveBlock(const CtlLiveBlock&) = delete;
  CtlLiveBlock& operator=(const CtlLiveBlock&) = delete;

  // Replaces the block; does nothing when it is unchanged.
  void show(const std::vector<std::string>& lines);

  // Prints a line for good above the block.
  void print(const std::string& line);

  // Leaves the block on screen and moves below it; later output starts on a new line.
  void finish();

 private:
  void erase();
  void draw();
  std::string fitted(const std::string& line) const;

  std::ostream& out;
  const bool terminal;
  const int columns;
  std::vector<std::string> shown;
  bool drawn = false;  // terminal: the block is on screen and the cursor at its end
};

}  // namespace pelmarik
