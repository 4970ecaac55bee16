// What the compositors' streams say about the focus: sway's IPC messages and
// Hyprland's event lines, fed whole and cut at every byte.

#include <gtest/gtest.h>

#include "PelmarikDesktop/Backends/HyprlandEventDecoder.h"
#include "PelmarikDesktop/Backends/SwayIpcDecoder.h"

namespace pelmarik {
namespace {

using Ids = std::vector<std::string>;

// The ids the decoder finds in the bytes fed whole, and fed one byte at a time.
template <typename Decoder>
std::pair<Ids, Ids> decodeWholeAndByByte(const std::string& bytes, bool& framed) {
  Ids whole, byByte;
  // Two separate decoders keep the whole feed and the byte-by-byte feed from sharing buffered
  // state; only the whole feed's return value is kept as framed, and the byte-wise returns are
  // ignored.
  Decoder first, second;
  framed = first.feed(bytes, whole);
  // Each byte goes in as a one-byte view, so every message and every line gets cut at every
  // position. The cases expect the same ids as the whole feed, so the decoder must hold partial
  // input until a unit is complete.
  for (const char c : bytes) second.feed(std::string_view(&c, 1), byByte);
  return {whole, byByte};
}

// Shorthand for SwayIpcDecoder::message, which the cases use to build framed messages of a given
// type around a JSON payload.
std::string sway(std::uint32_t type, const std::string& json) { return SwayIpcDecoder::message(type, json); }

TEST(SwayIpcDecoder, NamesTheFocusedWindowsApplication) {
  // The focused con has a null app_id, so the expected id comes from window_properties.class. The
  // unfocused foot window before it must not be reported.
  const std::string tree = R"({"type":"root","nodes":[{"type":"output","nodes":[{"type":"workspace","nodes":[
      {"type":"con","app_id":"foot","focused":false},
      {"type":"con","app_id":null,"window_properties":{"class":"Gimp"},"focused":true}]}]}]})";
  // The focused window sits only under floating_nodes, with an empty nodes list, so that list has
  // to be searched too.
  const std::string floating = R"({"type":"root","nodes":[{"type":"workspace","nodes":[],"floating_nodes":[
      {"type":"floating_con","app_id":"org.gnome.Calculator","focused":true}]}]})";
  struct Case {
    const char* name;
    std::string bytes;
    Ids expected;
  };
  // An expected empty string means that no application has the focus, while an empty list means
  // the message changes nothing. A title change, an unfocused close and a focus moving to a
  // workspace that has windows all give nothing. A focused close or an empty focused workspace
  // gives "". A payload that does not parse is skipped, and the message after it is still read.
  const Case cases[] = {
      {"the subscription's answer says nothing", sway(SwayIpcDecoder::subscribe, R"({"success":true})"), {}},
      {"the tree at start: an Xwayland window's class", sway(SwayIpcDecoder::getTree, tree), {"Gimp"}},
      {"a floating window in the tree", sway(SwayIpcDecoder::getTree, floating), {"org.gnome.Calculator"}},
      {"a tree where an empty workspace has the focus",
       sway(SwayIpcDecoder::getTree, R"({"nodes":[{"type":"workspace","focused":true,"nodes":[]}]})"),
       {""}},
      {"focus events in order",
       sway(SwayIpcDecoder::windowEvent, R"({"change":"focus","container":{"app_id":"foot","focused":true}})") +
           sway(SwayIpcDecoder::windowEvent, R"({"change":"title","container":{"app_id":"foot","focused":true}})") +
           sway(SwayIpcDecoder::windowEvent,
                R"({"change":"focus","container":{"app_id":"org.mozilla.firefox","focused":true}})"),
       {"foot", "org.mozilla.firefox"}},
      {"the focused window closes",
       sway(SwayIpcDecoder::windowEvent, R"({"change":"close","container":{"app_id":"foot","focused":true}})"),
       {""}},
      {"a window not focused closes",
       sway(SwayIpcDecoder::windowEvent, R"({"change":"close","container":{"app_id":"foot","focused":false}})"),
       {}},
      {"an empty workspace takes the focus",
       sway(SwayIpcDecoder::workspaceEvent, R"({"change":"focus","current":{"focused":true,"nodes":[]}})"),
       {""}},
      {"a workspace with windows: its window's event names it",
       sway(SwayIpcDecoder::workspaceEvent, R"({"change":"focus","current":{"focused":false}})"),
       {}},
      {"JSON that does not parse is passed over",
       sway(SwayIpcDecoder::windowEvent, R"({"change":"focus",)") +
           sway(SwayIpcDecoder::windowEvent, R"({"change":"focus","container":{"app_id":"foot"}})"),
       {"foot"}},
  };
  for (const auto& c : cases) {
    bool framed = false;
    // Each case must be framed when fed whole, and must give the same ids whether fed whole or
    // byte by byte.
    const auto [whole, byByte] = decodeWholeAndByByte<SwayIpcDecoder>(c.bytes, framed);
    EXPECT_TRUE(framed) << c.name;
    EXPECT_EQ(whole, c.expected) << c.name;
    EXPECT_EQ(byByte, c.expected) << c.name << ", fed byte by byte";
  }
}

TEST(SwayIpcDecoder, RefusesAStreamThatBreaksTheFraming) {
  // One past the limit, so the header alone must be refused before any payload arrives.
  const std::uint32_t tooLong = SwayIpcDecoder::maxPayload + 1;
  std::string oversized = "i3-ipc";
  // The length field is the four bytes of tooLong as the host stores them.
  oversized.append(reinterpret_cast<const char*>(&tooLong), 4);
  oversized.append("\x03\x00\x00\x80", 4);
  // Three streams each make feed return false: a header announcing too long a payload, a wrong
  // magic followed by eight zero bytes, and text that is not sway IPC at all.
  const std::string cases[] = {oversized, "i3-ipX" + std::string(8, '\0'), "HTTP/1.1 200 OK\r\n"};
  for (const auto& bytes : cases) {
    SwayIpcDecoder decoder;
    Ids ids;
    EXPECT_FALSE(decoder.feed(bytes, ids)) << bytes;
  }
}

TEST(SwayIpcDecoder, GreetsWithTheSubscriptionThenTheTreeRequest) {
  const auto greeting = SwayIpcDecoder().greeting();
  EXPECT_EQ(greeting, sway(2, R"(["window","workspace"])") + sway(4, ""));
  // The first header is the magic "i3-ipc", then the length 0x16 = 22, low byte first. That is the
  // size of ["window","workspace"]: 2 brackets, 8 quotes, 1 comma, 6 + 9 letters. Last comes the
  // message type 2.
  EXPECT_EQ(greeting.substr(0, 14), std::string("i3-ipc\x16\0\0\0\x02\0\0\0", 14));
}

TEST(HyprlandEventDecoder, NamesTheActiveWindowsClass) {
  // maxLine + 10 title bytes make the first event line longer than the decoder accepts.
  const std::string longTitle(HyprlandEventDecoder::maxLine + 10, 't');
  struct Case {
    const char* name;
    std::string bytes;
    Ids expected;
  };
  // The class is the text between ">>" and the first comma, so commas in the title do not matter.
  // "activewindow>>," gives "", other events such as activewindowv2 pass silently, and a line
  // without its newline yields nothing yet.
  const Case cases[] = {
      {"class and title", "activewindow>>kitty,~/src\n", {"kitty"}},
      {"a title with commas", "activewindow>>org.mozilla.firefox,a, b, c\n", {"org.mozilla.firefox"}},
      {"no window", "activewindow>>,\n", {""}},
      {"other events pass", "workspace>>2\nactivewindowv2>>5f0c1d\nopenwindow>>1,2,foot,x\n", {}},
      {"a line not yet ended waits", "activewindow>>foot,", {}},
      {"several", "activewindow>>foot,a\nactivewindow>>code,b\n", {"foot", "code"}},
      {"a line too long is skipped, the next one read",
       "activewindow>>foot," + longTitle + "\nactivewindow>>code,b\n",
       {"code"}},
  };
  for (const auto& c : cases) {
    bool framed = false;
    const auto [whole, byByte] = decodeWholeAndByByte<HyprlandEventDecoder>(c.bytes, framed);
    EXPECT_TRUE(framed) << c.name;
    EXPECT_EQ(whole, c.expected) << c.name;
    EXPECT_EQ(byByte, c.expected) << c.name << ", fed byte by byte";
  }
}

TEST(HyprlandEventDecoder, ReadsTheRequestSocketsAnswer) {
  // The answer to the request socket is JSON whose class field is taken; an empty object or text
  // that does not parse both give "".
  EXPECT_EQ(hyprlandActiveWindowClass(R"({"address":"0x5f","class":"kitty","title":"~"})"), "kitty");
  EXPECT_EQ(hyprlandActiveWindowClass("{}"), "");
  EXPECT_EQ(hyprlandActiveWindowClass("Invalid"), "");
  // An instance signature that is empty or contains ".." gives nullopt rather than a folder.
  EXPECT_EQ(hyprlandSocketFolder("/run/user/1000", "../../etc"), std::nullopt);
  EXPECT_EQ(hyprlandSocketFolder("/run/user/1000", ""), std::nullopt);
}

}  // namespace
}  // namespace pelmarik
