// Which of GTK's renderers draws the program's windows.

#include <epoxy/gl.h>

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

}  // namespace

namespace gtkx {

// GTK draws a window with OpenGL whenever it can, a CPU rasteriser included
// (llvmpipe: Xvfb, a virtual machine or a desktop without a GPU driver). There
// its renderer compiles its shaders into about 75 MiB of this process and still
// draws on the CPU; the cairo renderer draws the same pixels for a small part
// of that. GTK reads GSK_RENDERER when it makes the first window's renderer, so
// this runs before any window exists, and a renderer the user chose stands.
void choose_window_renderer() {
  if (g_getenv("GSK_RENDERER") || !gtk_init_check()) return;
  GdkDisplay* display = gdk_display_get_default();
  if (display && display_gl_is_software(display)) g_setenv("GSK_RENDERER", "cairo", TRUE);
}

}  // namespace gtkx
