// XcbEvent: the kind of an event that the X server delivers, without the bit that marks an event
// another client sent (SendEvent), so a sent event is handled as the server's own.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

namespace ui {

inline std::uint8_t XcbEventKind(const xcb_generic_event_t* ev) { return ev->response_type & 0x7f; }

}  // namespace ui
