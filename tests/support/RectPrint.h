// Rectangles printed as (left,top)-(right,bottom) in test failures.
#pragma once

#include <ostream>

#include "platform/ui/Graphics.h"

namespace ui {

inline void PrintTo(const TRect& r, std::ostream* os) {
  *os << "(" << r.Left << "," << r.Top << ")-(" << r.Right << "," << r.Bottom << ")";
}

}  // namespace ui
