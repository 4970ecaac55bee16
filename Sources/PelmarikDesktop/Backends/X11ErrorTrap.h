#pragma once
// Catches the X errors of a stretch of Xlib calls on one display. Xlib's own
// error handler ends the process; ours records the error for the trap active
// on the calling thread and otherwise lets it pass (a key grab that another
// client holds must not end the program).

typedef struct _XDisplay Display;

namespace pelmarik {

class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits for the server to answer everything sent so far; the first error
  // code seen since the trap was set (0 = none).
  int finish();

  // Installs the process-wide handler once; before the first XOpenDisplay.
  static void installHandler();

 private:
  Display* const display;
  X11ErrorTrap* const outer;
  int firstError = 0;

  friend int recordX11Error(Display*, void*);
};

}  // namespace pelmarik
