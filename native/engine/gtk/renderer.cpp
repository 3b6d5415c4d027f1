// Which of GTK's renderers draws the program's windows, and why.
//
// GTK 4.8 draws its windows with OpenGL even when the only OpenGL is a CPU rasteriser (Mesa's
// llvmpipe: Xvfb, a virtual machine, a desktop without a GPU driver). There its renderer compiles
// its shaders when the first window is realized: about 75 MiB of anonymous memory in the program's
// own process and some 500 ms before the window is mapped, and every frame is still drawn on the
// CPU. GTK's cairo renderer draws the same pixels (screenshots of the interface and of a page view
// are identical), and the program's process then holds about 40 MiB of anonymous memory instead of
// 115–150 MiB and half the CPU time of its start-up. Zavo asks the display's OpenGL for its
// renderer before the first window exists and sets `GSK_RENDERER=cairo` for a CPU rasteriser
// (`gtkx::choose_window_renderer`); a `GSK_RENDERER` the user set stands. Set after GTK has opened
// the display but before the first window exists, the variable still takes effect; WebKit's child
// processes inherit it and draw no GTK widgets. The price was each frame, until two costs of the
// cairo path were found with `perf` and `strace` (`gtkx::tune_cairo_frames`):
// - GDK draws every frame into a new window-sized image and frees it; glibc gave that memory back
//   to the system after each frame (`systrim`), so the next frame faulted in every page again.
//   With the cairo renderer the ui process keeps frame-sized blocks in its heap (`mallopt`:
//   mmap threshold 32 MiB, trim threshold 64 MiB), about 8 MiB more at rest.
// - On X11, GDK makes a new cairo surface of the window for every frame, and cairo's shared-memory
//   upload pool for it (a 32 MiB segment) was destroyed with it: `shmget`, `shmat`, page faults,
//   the X server's attach and `shmdt` for every frame. One 4 MiB shared-memory image held for
//   the display's lifetime keeps a 64 MiB pool alive, and each frame is carved from it.
// Together they took the switching timed script from a median of 19–25 ms (p95 23–40) to 12 ms
// (p95 14–15), and back-to-back switches from 38–45 to 16–17 ms; with `GSK_RENDERER=gl` it is 11
// and 16 ms. Fewer llvmpipe threads (`LP_NUM_THREADS`), WebKit's CPU rendering or its
// shared-memory buffers (`WEBKIT_DISABLE_DMABUF_RENDERER`) did not change it.

#include <cairo-xlib.h>
#include <epoxy/gl.h>
#include <gdk/x11/gdkx.h>
#include <malloc.h>

#include <cstring>

#include "engine/gtk/gtk_core.h"

namespace {

// Mesa's CPU rasterisers, by the names their GL_RENDERER strings carry.
bool is_software_renderer(const char* name) {
  if (!name) return false;
  for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
    if (std::strstr(name, software)) return true;
  return false;
}

// The display's OpenGL renderer is a CPU rasteriser. No OpenGL at all answers
// false: GTK then falls back to cairo by itself.
bool display_gl_is_software(GdkDisplay* display) {
  gtkx::Error error;
  auto context = gtkx::Ref<GdkGLContext>::take(gdk_display_create_gl_context(display, error.out()));
  if (!context || !gdk_gl_context_realize(context.get(), error.out())) return false;
  gdk_gl_context_make_current(context.get());
  bool software = is_software_renderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  gdk_gl_context_clear_current();
  return software;
}

// The cairo renderer draws each frame into a new window-sized image and frees
// it at the frame's end. glibc handed that memory back to the system after
// every frame and took it again for the next, so each frame of an animation
// paid a page fault for every 4 KiB of the window. Frame-sized blocks stay in
// the heap instead: up to 32 MiB is served from the heap, and the heap keeps up
// to 64 MiB of free space at its top.
void keep_frame_memory() {
  static bool done = false;
  if (done) return;
  done = true;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// On X11, GDK makes a new cairo surface for the window in every frame, and
// cairo gives it a shared-memory image for the upload from its pools of
// segments, one set per display. A pool is destroyed once nothing in it is in
// use, so every frame made a new segment (32 MiB for a 1400x900 window),
// faulted in the pages it drew, and had the X server attach and detach it.
// One image held for the display's lifetime keeps a pool alive, and each
// frame's image is carved from it, in pages that are already mapped: a tab
// switch under Xvfb went from 19 to 12 ms. The held image is never drawn into.
// Its size (4 MiB) makes cairo choose a pool of 64 MiB; a smaller one got a
// pool too small to serve the frames.
void keep_upload_pool(GtkWidget* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  GdkDisplay* display = surface ? gdk_surface_get_display(surface) : nullptr;
  if (!display || !GDK_IS_X11_DISPLAY(display) || g_object_get_data(G_OBJECT(display), "zavo-upload-pool")) return;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  cairo_surface_t* target = cairo_xlib_surface_create(xdisplay, gdk_x11_surface_get_xid(surface),
                                                      DefaultVisual(xdisplay, DefaultScreen(xdisplay)), 1, 1);
  cairo_surface_t* held = cairo_surface_create_similar_image(target, CAIRO_FORMAT_ARGB32, 1024, 1024);
  cairo_surface_destroy(target);
  gtkx::attach<cairo_surface_t, cairo_surface_destroy>(display, "zavo-upload-pool", held);
}

void on_window_realized(GtkWidget* window, gpointer) {
  if (!GSK_IS_CAIRO_RENDERER(gtk_native_get_renderer(GTK_NATIVE(window)))) return;
  keep_frame_memory();
  keep_upload_pool(window);
}

}  // namespace

namespace gtkx {

// GTK on X11 readies OpenGL as it opens the display, before any window, and
// Mesa's llvmpipe then starts two pools of one thread per core (its
// rasteriser and its compute threads) that last as long as the process: 30 of
// the program's 47 threads on a 15-core machine. With a CPU rasteriser the
// cairo renderer is chosen below (or the user chose it), and the program's own
// process draws nothing with OpenGL, so the pools go unused; held to none, the
// rasteriser works on the calling thread. The setting is given back before any
// web process starts, so those, which do draw pages with OpenGL, keep their
// threads. A GPU's driver does not read it, and a thread count the user set
// stands, as does a renderer of the user's that draws with OpenGL.
namespace {
bool held_rasteriser_threads = false;
}

void hold_rasteriser_threads() {
  char const* renderer = g_getenv("GSK_RENDERER");
  if ((renderer && g_strcmp0(renderer, "cairo") != 0) || g_getenv("LP_NUM_THREADS")) return;
  g_setenv("LP_NUM_THREADS", "0", TRUE);
  held_rasteriser_threads = true;
}

void release_rasteriser_threads() {
  if (!held_rasteriser_threads) return;
  g_unsetenv("LP_NUM_THREADS");
  held_rasteriser_threads = false;
}

// GTK draws a window with OpenGL whenever it can, a CPU rasteriser included
// (llvmpipe: Xvfb, a virtual machine or a desktop without a GPU driver). There
// its renderer compiles its shaders into about 75 MiB of this process and still
// draws on the CPU; the cairo renderer draws the same pixels for a small part
// of that. GTK reads GSK_RENDERER when it makes the first window's renderer, so
// this runs before any window exists, and a renderer the user chose stands.
void choose_window_renderer() {
  release_rasteriser_threads();
  if (g_getenv("GSK_RENDERER") || !gtk_init_check()) return;
  GdkDisplay* display = gdk_display_get_default();
  if (display && display_gl_is_software(display)) g_setenv("GSK_RENDERER", "cairo", TRUE);
}

void tune_cairo_frames(GtkWidget* window) {
  g_signal_connect(window, "realize", G_CALLBACK(on_window_realized), nullptr);
}

}  // namespace gtkx
