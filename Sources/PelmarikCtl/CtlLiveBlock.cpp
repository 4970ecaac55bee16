#include "PelmarikCtl/CtlLiveBlock.h"

#include <ostream>

namespace pelmarik {

namespace {

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

CtlLiveBlock::CtlLiveBlock(std::ostream& stream, bool isTerminal, int width)
    : out(stream), terminal(isTerminal), columns(width) {}

void CtlLiveBlock::show(const std::vector<std::string>& lines) {
  if (lines == shown) {
    return;
  }
  if (terminal) {
    erase();
    shown = lines;
    draw();
  } else {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i >= shown.size() || shown[i] != lines[i]) {
        out << lines[i] << '\n';
      }
    }
    shown = lines;
  }
  out.flush();
}

void CtlLiveBlock::print(const std::string& line) {
  if (terminal) {
    erase();
    out << line << '\n';
    draw();
  } else {
    out << line << '\n';
  }
  out.flush();
}

void CtlLiveBlock::finish() {
  if (terminal && drawn) {
    out << '\n';
  }
  drawn = false;
  shown.clear();
  out.flush();
}

void CtlLiveBlock::erase() {
  if (!drawn) {
    return;
  }
  // The cursor sits at the end of the block's last line.
  out << '\r';
  if (shown.size() > 1) {
    out << "\x1b[" << shown.size() - 1 << 'A';
  }
  out << "\x1b[J";
  drawn = false;
}

void CtlLiveBlock::draw() {
  for (std::size_t i = 0; i < shown.size(); ++i) {
    out << (i > 0 ? "\n" : "") << fitted(shown[i]);
  }
  drawn = !shown.empty();
}

// A wrapped line would take two rows and break the cursor-up count; one column is kept
// free because some terminals wrap as soon as the last column is written.
std::string CtlLiveBlock::fitted(const std::string& line) const {
  if (columns < 2) {
    return line;
  }
  const std::size_t room = static_cast<std::size_t>(columns) - 1;
  std::size_t characters = 0;
  std::size_t cut = line.size();  // byte offset where character number room - 1 starts
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (continuationByte(line[i])) {
      continue;
    }
    if (characters == room - 1) {
      cut = i;
    }
    ++characters;
  }
  if (characters <= room) {
    return line;
  }
  return line.substr(0, cut) + "…";
}

}  // namespace pelmarik
