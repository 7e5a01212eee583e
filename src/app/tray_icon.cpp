#include "app/tray_icon.h"

#include <algorithm>
#include <cmath>

namespace sayloom::app {
namespace {

// Coverage of a pixel by a shape given as a signed distance (negative inside), with one
// pixel of soft edge.
double coverage(double distance) {
  return std::clamp(0.5 - distance, 0.0, 1.0);
}

double capsule(double x, double y, double cx, double top, double bottom, double radius) {
  const double cy = std::clamp(y, top, bottom);
  return std::hypot(x - cx, y - cy) - radius;
}

}  // namespace

std::vector<uint8_t> tray_icon_rgba() {
  std::vector<uint8_t> rgba(std::size_t(kTrayIconSize) * kTrayIconSize * 4);
  for (uint32_t row = 0; row < kTrayIconSize; ++row) {
    for (uint32_t col = 0; col < kTrayIconSize; ++col) {
      const double x = col + 0.5;
      const double y = row + 0.5;
      const double badge = coverage(std::hypot(x - 16, y - 16) - 15.5);
      // Microphone head, the cup around it and the stand.
      const double head = coverage(capsule(x, y, 16, 9, 15, 4.5));
      const double cup_outer = capsule(x, y, 16, 10, 16.5, 8);
      const double cup = y > 13 ? coverage(std::abs(cup_outer) - 1.1) : 0.0;
      const double stand = (std::abs(x - 16) < 1.1 && y > 24 && y < 28) ? 1.0 : 0.0;
      const double base = (std::abs(y - 27.5) < 1.0 && std::abs(x - 16) < 5) ? 1.0 : 0.0;
      const double mark = std::max({head, cup, stand, base});
      // Badge in deep blue, the microphone in white.
      const double r = 37 * (1 - mark) + 255 * mark;
      const double g = 99 * (1 - mark) + 255 * mark;
      const double b = 235 * (1 - mark) + 255 * mark;
      uint8_t* p = &rgba[(std::size_t(row) * kTrayIconSize + col) * 4];
      p[0] = uint8_t(std::lround(r));
      p[1] = uint8_t(std::lround(g));
      p[2] = uint8_t(std::lround(b));
      p[3] = uint8_t(std::lround(255 * badge));
    }
  }
  return rgba;
}

}  // namespace sayloom::app
