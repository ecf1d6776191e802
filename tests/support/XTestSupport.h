// Helpers for tests that put an editor on an X server: whether a server (and xdotool) is there,
// xdotool commands, the pixels of a screenshot and the host's idle loop run until a condition.
#pragma once

#include <cairo.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/EditorHost.h"

namespace xtest {

// One connection held for the whole test program: a server whose last client leaves resets and
// refuses connections for a moment (Xvfb without -noreset), which would make later tests skip.
inline bool DisplayReachable() {
  static xcb_connection_t* keep = [] {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) return static_cast<xcb_connection_t*>(nullptr);
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
      xcb_connection_t* c = xcb_connect(nullptr, nullptr);
      if (c && !xcb_connection_has_error(c)) return c;
      if (c) xcb_disconnect(c);
    }
    return static_cast<xcb_connection_t*>(nullptr);
  }();
  return keep != nullptr;
}

inline bool XdotoolInstalled() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

inline bool Xdotool(const std::string& args) {
  return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// Pixels of a PNG file as 0xRRGGBB; empty when it cannot be read.
struct Png {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  explicit Png(const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
      width = cairo_image_surface_get_width(s);
      height = cairo_image_surface_get_height(s);
      const int stride = cairo_image_surface_get_stride(s);
      const unsigned char* d = cairo_image_surface_get_data(s);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          px.push_back(*reinterpret_cast<const uint32_t*>(d + y * stride + x * 4) & 0xFFFFFF);
    }
    cairo_surface_destroy(s);
  }
  uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// Drives the host's idle loop until done() holds (true) or ms milliseconds have passed (false).
inline bool PumpUntil(grumlet::host::EditorSession& session, const std::function<bool()>& done, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    session.Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Clicks a window point through X until arrived() holds: up to three clicks, each followed by up
// to three seconds of idling (the pointer is shared with whatever else runs on the server, so a
// click may be lost to a concurrent move). False when xdotool fails or nothing arrived.
inline bool ClickUntil(grumlet::host::EditorSession& session, int x, int y,
                       const std::function<bool()>& arrived) {
  const std::string w = std::to_string(session.WindowId());
  for (int attempt = 0; attempt < 3; ++attempt) {
    session.Raise();
    if (!Xdotool("mousemove --window " + w + " " + std::to_string(x) + " " + std::to_string(y) + " click 1"))
      return false;
    if (PumpUntil(session, arrived, 3000)) return true;
  }
  return false;
}

}  // namespace xtest
