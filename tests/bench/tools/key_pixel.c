// Real key presses (through the X server's XTEST extension, as a keyboard
// would deliver them) and the moment a pixel of the screen turns a colour.
//
//   zavo_key_pixel key KEYS
//     presses and releases KEYS ("Return", "ctrl+Tab") and prints the moment
//     of the press as CLOCK_REALTIME nanoseconds, to set against a page's own
//     clock (performance.timeOrigin).
//   zavo_key_pixel switch X Y FROM TO KEYS [TIMEOUT_MS]
//     waits until the screen pixel at X,Y has the colour FROM (RRGGBB), presses
//     KEYS, polls the pixel until it has the colour TO and prints the
//     nanoseconds between the press and the first poll that saw it.
//   zavo_key_pixel wait X Y [!]COLOUR [TIMEOUT_MS]
//     waits until the pixel has the colour (with "!": has another colour).
//   zavo_key_pixel pixel X Y
//     prints the colour of the pixel as RRGGBB.
//
// Colours match within a small tolerance per channel, since a renderer may
// round them. The pixel is read from the root window, so it is what the
// screen shows, whichever program drew it. A wait that runs out prints the
// colour last seen on stderr and exits with 2.
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/xtestproto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kTolerance = 8, kPollMicroseconds = 200 };

static int xtest_opcode;

static long long now_ns(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// One FakeInput request: the server treats it as the device's own event.
// (Xlib's request macros name the display `dpy`.)
static void fake_key(Display* dpy, KeyCode code, int press) {
  xXTestFakeInputReq* req;
  LockDisplay(dpy);
  GetReq(XTestFakeInput, req);
  req->reqType = (CARD8)xtest_opcode;
  req->xtReqType = X_XTestFakeInput;
  req->type = press ? KeyPress : KeyRelease;
  req->detail = code;
  req->pad0 = 0;
  req->time = CurrentTime;
  req->root = None;
  req->pad1 = req->pad2 = req->pad3 = 0;
  req->rootX = req->rootY = 0;
  req->pad4 = 0;
  req->pad5 = 0;
  req->deviceid = 0;
  UnlockDisplay(dpy);
  SyncHandle();
}

// "ctrl+shift+Tab": modifiers by short name, then the key by keysym name.
static int parse_keys(Display* display, const char* text, KeyCode* codes, int max) {
  char buffer[128];
  snprintf(buffer, sizeof buffer, "%s", text);
  int count = 0;
  for (char* part = strtok(buffer, "+"); part && count < max; part = strtok(NULL, "+")) {
    const char* name = part;
    if (!strcmp(part, "ctrl")) name = "Control_L";
    else if (!strcmp(part, "shift")) name = "Shift_L";
    else if (!strcmp(part, "alt")) name = "Alt_L";
    KeySym sym = XStringToKeysym(name);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (!code) {
      fprintf(stderr, "key_pixel: no key for \"%s\"\n", part);
      return 0;
    }
    codes[count++] = code;
  }
  return count;
}

// Presses the modifiers, then the key; returns the moment the key's press
// left for the server, on `clock`; releases all.
static long long press(Display* display, const KeyCode* codes, int count, clockid_t clock) {
  for (int i = 0; i < count - 1; ++i) fake_key(display, codes[i], 1);
  XSync(display, False);
  long long at = now_ns(clock);
  fake_key(display, codes[count - 1], 1);
  XFlush(display);
  for (int i = count - 1; i >= 0; --i) fake_key(display, codes[i], 0);
  XFlush(display);
  return at;
}

static unsigned long pixel_at(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  unsigned long value = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // The channels of a true-colour visual, to 8 bits each.
  unsigned long masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
  unsigned long rgb = 0;
  for (int c = 0; c < 3; ++c) {
    unsigned long mask = masks[c];
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    unsigned long channel = mask ? ((value >> shift) & mask) * 255 / mask : 0;
    rgb = (rgb << 8) | channel;
  }
  return rgb;
}

static int near(unsigned long a, unsigned long b) {
  for (int shift = 0; shift < 24; shift += 8) {
    long d = (long)((a >> shift) & 0xff) - (long)((b >> shift) & 0xff);
    if (d > kTolerance || d < -kTolerance) return 0;
  }
  return 1;
}

// Polls until the pixel matches (or, with `unlike`, stops matching); returns
// 1, or 0 after `timeout_ms`.
static int wait_colour(Display* display, int x, int y, unsigned long colour, int unlike, long timeout_ms) {
  long long end = now_ns(CLOCK_MONOTONIC) + timeout_ms * 1000000LL;
  unsigned long seen = 0;
  for (;;) {
    seen = pixel_at(display, x, y);
    if (near(seen, colour) != unlike) return 1;
    if (now_ns(CLOCK_MONOTONIC) > end) break;
    struct timespec pause = {0, kPollMicroseconds * 1000L};
    nanosleep(&pause, NULL);
  }
  fprintf(stderr, "key_pixel: pixel %d,%d is %06lx, %s %06lx\n", x, y, seen, unlike ? "still" : "not", colour);
  return 0;
}

static int usage(void) {
  fprintf(stderr,
          "usage: zavo_key_pixel key KEYS | switch X Y FROM TO KEYS [TIMEOUT_MS] |\n"
          "       wait X Y [!]COLOUR [TIMEOUT_MS] | pixel X Y\n");
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "key_pixel: no X display\n");
    return 1;
  }
  int event_base, error_base;
  if (!XQueryExtension(display, "XTEST", &xtest_opcode, &event_base, &error_base)) {
    fprintf(stderr, "key_pixel: the X server has no XTEST extension\n");
    return 1;
  }
  KeyCode codes[8];
  int status = 0;
  if (!strcmp(argv[1], "key") && argc == 3) {
    int count = parse_keys(display, argv[2], codes, 8);
    if (!count) return 1;
    printf("%lld\n", press(display, codes, count, CLOCK_REALTIME));
  } else if (!strcmp(argv[1], "switch") && (argc == 7 || argc == 8)) {
    int x = atoi(argv[2]);
    int y = atoi(argv[3]);
    unsigned long from = strtoul(argv[4], NULL, 16);
    unsigned long to = strtoul(argv[5], NULL, 16);
    long timeout = argc == 8 ? atol(argv[7]) : 5000;
    int count = parse_keys(display, argv[6], codes, 8);
    if (!count) return 1;
    if (!wait_colour(display, x, y, from, 0, timeout)) return 2;
    long long at = press(display, codes, count, CLOCK_MONOTONIC);
    if (!wait_colour(display, x, y, to, 0, timeout)) return 2;
    printf("%lld\n", now_ns(CLOCK_MONOTONIC) - at);
  } else if (!strcmp(argv[1], "wait") && (argc == 5 || argc == 6)) {
    int unlike = argv[4][0] == '!';
    unsigned long colour = strtoul(argv[4] + unlike, NULL, 16);
    long timeout = argc == 6 ? atol(argv[5]) : 5000;
    if (!wait_colour(display, atoi(argv[2]), atoi(argv[3]), colour, unlike, timeout)) return 2;
  } else if (!strcmp(argv[1], "pixel") && argc == 4) {
    printf("%06lx\n", pixel_at(display, atoi(argv[2]), atoi(argv[3])));
  } else {
    status = usage();
  }
  fflush(stdout);
  XCloseDisplay(display);
  return status;
}
