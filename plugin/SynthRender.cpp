// SynthRender: the render entries. A host block is rendered in spans split at the samples of the
// kept events; a failed block mutes the instance for good.
#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/RenderUnit.h"
#include "plugin/MidiWord.h"
#include "plugin/SynthUnit.h"

namespace grumlet::plugin {

using namespace grumlet::vst;
using namespace grumlet::engine;

void XSynthesizer::ReadTempo() {
  // The last valid tempo stays when the host gives none, clears the flag or sends no number.
  if (const VstTimeInfo* ti = getTimeInfo(TimeInfoFlags::TempoValid)) {
    if ((ti->flags & TimeInfoFlags::TempoValid) && std::isfinite(ti->tempo)) {
      const double t = ti->tempo;
      LastTempo = float(t < 0.0 ? 0.0 : (t > 1.0e6 ? 1.0e6 : t));
    }
  }
}

void XSynthesizer::RenderSpan(float* left, float* right, int32_t frames, bool add) {
  if (!add) {
    RenderFrames(*SynthWork, left, right, frames, MidiInterval);
    return;
  }
  float* l = Scratch.get();
  float* r = l + ScratchFrames;
  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min(ScratchFrames, frames - done);
    RenderFrames(*SynthWork, l, r, n, MidiInterval);
    for (int32_t i = 0; i < n; ++i) {
      left[done + i] += l[i];
      right[done + i] += r[i];
    }
    done += n;
  }
}

void XSynthesizer::RenderChecked(float* left, float* right, int32_t frames, bool add) {
  // A failed block mutes the instance for good, reports once and leaves silence in the buffers.
  auto fail = [&](const char* why) {
    BlockEventCount = BlockEventsAtStart = 0;
    Lock.Failed.store(true);
    Lock.Mute.store(InstanceLock::FailedMute);
    FailureReport.Post(why);
    if (!add) {
      std::memset(left, 0, sizeof(float) * size_t(frames));
      std::memset(right, 0, sizeof(float) * size_t(frames));
    }
  };
  try {
    BeginRenderBlock(*SynthWork, LastTempo);
    // Each event takes effect at its own sample: the block is rendered up to it, the event is
    // applied, and the render goes on with every counter running as in an unbroken block.
    SortBlockEvents(frames);
    const int32_t count = BlockEventCount;
    int32_t next = 0;
    int32_t pos = 0;
    while (pos < frames) {
      for (; next < count && int32_t(BlockEventOrder[next] >> 32) <= pos; ++next) {
        uint8_t m[4];
        UnpackMidi(BlockEvents[uint32_t(BlockEventOrder[next])].Midi, m);
        Multi->ProcessEvent(m);
      }
      const int32_t end = next < count ? int32_t(BlockEventOrder[next] >> 32) : frames;
      RenderSpan(left + pos, right + pos, end - pos, add);
      pos = end;
    }
    BlockEventCount = BlockEventsAtStart = 0;
  } catch (abi::__forced_unwind&) {
    BlockEventCount = BlockEventsAtStart = 0;
    Lock.LeaveAudio(InstanceLock::AudioEntry::Entered);
    throw;
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("Audio processing failed");
  }
}

void XSynthesizer::processReplacing(float**, float** outputs, int32_t frames) {
  if (!outputs || frames <= 0) return;
  float* left = outputs[0];
  float* right = outputs[1];
  if (!left || !right) return;
  TMxcsrGuard mxcsr;
  InstanceLock::AudioCallScope scope;
  const InstanceLock::AudioEntry entry = EnterAudio();
  if (entry != InstanceLock::AudioEntry::Entered) {
    // A muted block is silence, and the events kept for it play at once when the lock is free;
    // a block asked for from inside this instance's own audio call is silence too (the outer
    // block is still to be rendered, with its events).
    if (entry == InstanceLock::AudioEntry::Refused) BlockEventsStale.store(true);
    std::memset(left, 0, sizeof(float) * size_t(frames));
    std::memset(right, 0, sizeof(float) * size_t(frames));
    return;
  }
  // What the drain could not take (a busy lock) missed this block: it plays at once at the next.
  if (DrainStopped) BlockEventsStale.store(true);
  ReadTempo();
  RenderChecked(left, right, frames, false);
  Lock.LeaveAudio(entry);
}

void XSynthesizer::process(float**, float** outputs, int32_t frames) {
  if (!outputs || frames <= 0) return;
  float* left = outputs[0];
  float* right = outputs[1];
  if (!left || !right || !Scratch) return;
  TMxcsrGuard mxcsr;
  InstanceLock::AudioCallScope scope;
  // A muted block adds nothing, nor does one asked for from inside this instance's audio call.
  const InstanceLock::AudioEntry entry = EnterAudio();
  if (entry != InstanceLock::AudioEntry::Entered) {
    if (entry == InstanceLock::AudioEntry::Refused) BlockEventsStale.store(true);
    return;
  }
  if (DrainStopped) BlockEventsStale.store(true);
  ReadTempo();
  RenderChecked(left, right, frames, true);
  Lock.LeaveAudio(entry);
}

}  // namespace grumlet::plugin
