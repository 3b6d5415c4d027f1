// Waits for the first top-level window to be mapped on the X display and
// prints the moment as CLOCK_MONOTONIC nanoseconds. It prints "ready" once it
// listens, so the caller can start the program under test only then.
#include <X11/Xlib.h>
#include <stdio.h>
#include <time.h>

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "first_map: no X display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      printf("%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
      fflush(stdout);
      break;
    }
  }
  XCloseDisplay(display);
  return 0;
}
