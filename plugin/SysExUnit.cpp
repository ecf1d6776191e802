// SysExUnit: the SysEx parameter message. An external controller or a host sets one editor
// parameter by its number in the host parameter list or by its identifier, with an integer or a
// single-precision value:
//
//   F0 'Q' 'B' channel  selector  type b0 b1 b2 b3 b4  [F7]
//
// The selector is two bytes hi, lo (parameter (hi shl 7) or lo) when its first byte is below 32,
// else the identifier ended by a 0 byte. The type is 'I' (integer) or 'S' (the bit pattern of a
// Single); b0..b4 carry the 32-bit value word seven bits at a time, least significant first.
// Everything that does not fit is ignored as a whole.
#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>

#include "platform/rtl/Rounding.h"
#include "plugin/EditorBridge.h"
#include "plugin/MultiUnit.h"

namespace grumlet::plugin {

namespace {
// Header, two selector bytes, six value bytes and the closing F7.
constexpr int32_t ShortestMessage = 13;
constexpr int32_t ValueBlock = 6;
}  // namespace

namespace {

// The parameter a message names and where its value block starts, or -1: everything but the
// channel, which the message is compared with when it is applied.
int32_t ParamOf(const XEditorBridge* editor, const uint8_t* p, int32_t n, int32_t& at) {
  if (!editor || !p || n < ShortestMessage) return -1;
  if (p[1] != 'Q' || p[2] != 'B') return -1;
  int32_t number;
  if (p[4] < 32) {
    number = (int32_t(p[4]) << 7) | int32_t(p[5]);
    if (number >= editor->SysExParamCount()) return -1;
    at = 6;
  } else {
    // The identifier runs up to its 0 byte, looked for no further than one byte past the
    // longest identifier in the list (a longer one names nothing), and within the message;
    // without one the message is ignored.
    const int64_t limit = std::min<int64_t>(n, int64_t(4) + editor->SysExLongestName() + 1);
    int32_t end = 4;
    while (end < limit && p[end] != 0) ++end;
    if (end >= limit || end == 4) return -1;
    number = editor->SysExFindParam(std::string_view(reinterpret_cast<const char*>(p + 4), size_t(end - 4)));
    if (number < 0) return -1;
    at = end + 1;
  }
  if (n - at < ValueBlock || (p[at] != 'I' && p[at] != 'S')) return -1;
  return number;
}

}  // namespace

TSysExKind XMulti::SysExKindOf(const XEditorBridge* editor, const uint8_t* p, int32_t n) {
  TSysExKind kind;
  int32_t at = 0;
  const int32_t number = ParamOf(editor, p, n, at);
  if (number < 0) return kind;
  kind.Key = (int32_t(p[3]) << 16) | number;
  kind.Action = editor->SysExParamIsAction(number);
  // The audition note's release: a negative value (an integer, or a single's sign bit).
  if (kind.Action) kind.Silences = (p[at + 5] & 0x08) != 0;
  return kind;
}

void XMulti::SystemExclusive(XEditorBridge* editor, const uint8_t* p, int32_t n) {
  int32_t at = 0;
  const int32_t number = ParamOf(editor, p, n, at);
  if (number < 0) return;
  if (p[3] != __atomic_load_n(&MultiChannel, __ATOMIC_RELAXED)) return;

  const uint8_t type = p[at];
  const uint32_t v = uint32_t(p[at + 1]) | (uint32_t(p[at + 2]) << 7) | (uint32_t(p[at + 3]) << 14) |
                     (uint32_t(p[at + 4]) << 21) | (uint32_t(p[at + 5]) << 28);
  int32_t i;
  float f;
  if (type == 'I') {
    i = int32_t(v);
    f = float(i);
  } else if (type == 'S') {
    f = std::bit_cast<float>(v);
    // NaN gives 0 and values beyond the integer range saturate, as every outside value does.
    i = grumlet::rtl::TruncToInt32(double(f));
  } else {
    return;
  }
  editor->SysExSetParam(number, i, f);
}

}  // namespace grumlet::plugin
