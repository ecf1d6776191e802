/*
 * Connects the host's plain C entry points to the virtual methods of AudioEffect and AudioEffectX.
 * The constructor fills the descriptor with the entry functions and points its object field at
 * this. Each entry finds the object again through fromAeffect, which checks the magic, and calls
 * the matching method inside a try. Any exception other than a forced unwind is swallowed, and the
 * entry answers 0. Both dispatchers check the host's values before they call an override;
 * AudioEffectX handles the later opcodes and passes the rest to the base dispatcher.
 */
#include "platform/vst/AudioEffect.h"

#include <cxxabi.h>

#include <cmath>
#include <cstring>

namespace grumlet::vst {

namespace {

// The entries the host calls. Each one is a boundary: an exception must not unwind into the
// host's frames (which may not even be C++). A forced unwind (thread cancellation) must go on.

intptr_t DispatchEntry(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  try {
    AudioEffect* self = AudioEffect::fromAeffect(e);
    if (self == nullptr) return 0;
    // Close is handled here and not in dispatcher because the object is deleted right after. An
    // exception from close() is swallowed so the deletion still happens.
    if (opcode == PluginOpcode::Close) {
      try {
        self->close();
      } catch (abi::__forced_unwind&) {
        // A thread cancellation's unwind must keep going; catch (...) below would otherwise stop
        // it.
        throw;
      } catch (...) {
      }
      // The descriptor is a member of the object, so it is freed here too. Nothing after this line
      // touches self.
      delete self;  // the host forgets the descriptor with the object
      return 1;
    }
    return self->dispatcher(opcode, index, value, ptr, opt);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // A failed request answers 0, the same as an unknown opcode.
    return 0;
  }
}

void ProcessEntry(AEffect* e, float** inputs, float** outputs, int32_t frames) {
  try {
    if (AudioEffect* self = AudioEffect::fromAeffect(e)) self->process(inputs, outputs, frames);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
}

void ProcessReplacingEntry(AEffect* e, float** inputs, float** outputs, int32_t frames) {
  try {
    if (AudioEffect* self = AudioEffect::fromAeffect(e)) self->processReplacing(inputs, outputs, frames);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
}

void SetParameterEntry(AEffect* e, int32_t index, float value) {
  try {
    if (AudioEffect* self = AudioEffect::fromAeffect(e)) self->setParameter(index, value);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
}

float GetParameterEntry(AEffect* e, int32_t index) {
  try {
    if (AudioEffect* self = AudioEffect::fromAeffect(e)) return self->getParameter(index);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
  // Reached for a null or foreign descriptor and when getParameter threw.
  return 0.0f;
}

// Writes a text request's answer into the host's buffer.
intptr_t AnswerText(void* ptr, const std::string& text, bool answered, size_t maxChars) {
  // When the getter reports no text, the host's buffer is not written at all.
  if (!answered) return 0;
  CopyHostText(static_cast<char*>(ptr), text, maxChars);
  return 1;
}

}  // namespace

void CopyHostText(char* dest, std::string_view text, size_t maxChars) {
  if (dest == nullptr) return;
  // n is the smaller of size and maxChars, so dest must hold maxChars + 1 bytes. A 32-character
  // name with maxChars 31 keeps 31 characters and puts the 0 at dest[31].
  const size_t n = text.size() < maxChars ? text.size() : maxChars;
  std::memcpy(dest, text.data(), n);
  dest[n] = 0;
}

AudioEffect::AudioEffect(HostCallback host, int32_t numPrograms, int32_t numParams) : m_host(host) {
  // Zeroing first leaves every field not set below at 0: flags, the reserved fields, initialDelay,
  // uniqueID and future.
  std::memset(&m_effect, 0, sizeof m_effect);
  m_effect.magic = EffectMagic;
  m_effect.dispatcher = &DispatchEntry;
  m_effect.process = &ProcessEntry;
  m_effect.setParameter = &SetParameterEntry;
  m_effect.getParameter = &GetParameterEntry;
  m_effect.processReplacing = &ProcessReplacingEntry;
  m_effect.processDoubleReplacing = nullptr;
  m_effect.numPrograms = numPrograms;
  m_effect.numParams = numParams;
  m_effect.numInputs = 1;
  m_effect.numOutputs = 2;
  m_effect.ioRatio = 1.0f;
  // fromAeffect finds the object again through this pointer.
  m_effect.object = this;
  m_effect.version = 1;
}

AudioEffect::~AudioEffect() {
  delete m_editor;
  // Clearing the magic makes this descriptor fail fromAeffect's check.
  m_effect.object = nullptr;
  m_effect.magic = 0;
}

AudioEffect* AudioEffect::fromAeffect(AEffect* effect) {
  if (effect == nullptr || effect->magic != EffectMagic) return nullptr;
  return static_cast<AudioEffect*>(effect->object);
}

void AudioEffect::setEditor(AEffEditor* editor) {
  // Without this check, passing the current editor again would delete it and then store the freed
  // pointer.
  if (m_editor != editor) delete m_editor;
  m_editor = editor;
  setFlag(EffectFlags::HasEditor, editor != nullptr);
}

intptr_t AudioEffect::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return m_host ? m_host(&m_effect, opcode, index, value, ptr, opt) : 0;
}

void AudioEffect::setParameterAutomated(int32_t index, float value) {
  // The value is set before the host is told, so a host that reads getParameter in its Automate
  // handler sees the new value.
  setParameter(index, value);
  callHost(HostOpcode::Automate, index, 0, nullptr, value);
}

intptr_t AudioEffect::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  std::string text;
  switch (opcode) {
    case PluginOpcode::Open:
      open();
      return 0;
    case PluginOpcode::Close:
      close();
      // The Close entry never comes here, so this path does not delete the object.
      return 0;  // reached only through a direct call
    case PluginOpcode::SetProgram:
      setProgram(static_cast<int32_t>(value));
      return 0;
    case PluginOpcode::GetProgram:
      return getProgram();
    case PluginOpcode::SetProgramName:
      if (ptr != nullptr) setProgramName(static_cast<const char*>(ptr));
      return 0;
    case PluginOpcode::GetProgramName:
      getProgramName(text);
      // 23 characters plus the 0 fit a 24-byte program-name buffer.
      return AnswerText(ptr, text, true, MaxProgramNameChars);
    case PluginOpcode::GetParamLabel:
      getParameterLabel(index, text);
      return AnswerText(ptr, text, true, MaxHostTextChars);
    case PluginOpcode::GetParamDisplay:
      getParameterDisplay(index, text);
      return AnswerText(ptr, text, true, MaxHostTextChars);
    case PluginOpcode::GetParamName:
      getParameterName(index, text);
      return AnswerText(ptr, text, true, MaxHostTextChars);
    case PluginOpcode::SetSampleRate:
      // Rates a host may send by mistake (0, negative, NaN, absurd) never reach the engine.
      if (std::isfinite(opt) && opt >= 1.0f && opt <= 1000000.0f) setSampleRate(opt);
      return 0;
    case PluginOpcode::SetBlockSize:
      // value is pointer-sized, and the upper bound keeps the cast exact. Without it, 2^32 + 512
      // would become 512.
      if (value >= 1 && value <= INT32_MAX) setBlockSize(static_cast<int32_t>(value));
      return 0;
    case PluginOpcode::MainsChanged:
      if (value != 0)
        resume();
      else
        suspend();
      return 0;
    case PluginOpcode::EditGetRect:
      if (ptr == nullptr) return 0;
      *static_cast<ERect**>(ptr) = nullptr;
      return (m_editor != nullptr && m_editor->getRect(static_cast<ERect**>(ptr))) ? 1 : 0;
    case PluginOpcode::EditOpen:
      return (m_editor != nullptr && m_editor->open(ptr)) ? 1 : 0;
    case PluginOpcode::EditClose:
      if (m_editor != nullptr) m_editor->close();
      return 0;
    case PluginOpcode::EditIdle:
      if (m_editor != nullptr) m_editor->idle();
      return 0;
    case PluginOpcode::GetChunk:
      if (ptr == nullptr) return 0;
      *static_cast<void**>(ptr) = nullptr;
      // A nonzero index asks for a preset rather than a whole bank.
      return getChunk(static_cast<void**>(ptr), index != 0);
    case PluginOpcode::SetChunk:
      // Negative sizes and sizes above INT32_MAX are refused before the narrowing cast.
      if (value < 0 || value > INT32_MAX) return 0;
      return setChunk(ptr, static_cast<int32_t>(value), index != 0);
    default:
      return 0;
  }
}

intptr_t AudioEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  std::string text;
  switch (opcode) {
    case PluginOpcode::MainsChanged:
      if (value != 0) {
        resume();
        // A synth asks for MIDI on every resume; some hosts send events only then.
        if (m_effect.flags & EffectFlags::IsSynth) wantEvents();
      } else {
        suspend();
      }
      return 0;
    case PluginOpcode::ProcessEvents:
      // A null event list answers 0, and processEvents is not called.
      return ptr != nullptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case PluginOpcode::CanBeAutomated:
      return canParameterBeAutomated(index) ? 1 : 0;
    case PluginOpcode::GetProgramNameIndexed:
      // text is passed by reference, so AnswerText sees what the getter wrote whatever order the
      // arguments are evaluated in.
      return AnswerText(ptr, text, getProgramNameIndexed(static_cast<int32_t>(value), index, text),
                        MaxHostTextChars);
    case PluginOpcode::GetPlugCategory:
      return getPlugCategory();
    case PluginOpcode::GetEffectName:
      return AnswerText(ptr, text, getEffectName(text), MaxHostTextChars);
    case PluginOpcode::GetVendorString:
      return AnswerText(ptr, text, getVendorString(text), MaxHostTextChars);
    case PluginOpcode::GetProductString:
      return AnswerText(ptr, text, getProductString(text), MaxHostTextChars);
    case PluginOpcode::GetVendorVersion:
      return getVendorVersion();
    case PluginOpcode::CanDo:
      return ptr != nullptr ? canDo(static_cast<const char*>(ptr)) : 0;
    case PluginOpcode::GetTailSize:
      return getTailSize();
    case PluginOpcode::GetVstVersion:
      return getVstVersion();
    case PluginOpcode::EditKeyDown:
    case PluginOpcode::EditKeyUp: {
      if (m_editor == nullptr) return 0;
      // The modifier bits arrive as a float; anything but a small whole number means none.
      const uint8_t modifier = (opt >= 0.0f && opt <= 255.0f) ? static_cast<uint8_t>(opt) : 0;
      // value is cut to 8 bits, so 300 arrives as 44. A modifier of 3.7 becomes 3, and NaN fails
      // both comparisons above and becomes 0.
      const KeyCode key{index, static_cast<uint8_t>(value), modifier};
      const bool used =
          opcode == PluginOpcode::EditKeyDown ? m_editor->onKeyDown(key) : m_editor->onKeyUp(key);
      return used ? 1 : 0;
    }
    case PluginOpcode::SetEditKnobMode:
      return (m_editor != nullptr && m_editor->setKnobMode(static_cast<int32_t>(value))) ? 1 : 0;
    case PluginOpcode::StartProcess:
      return startProcess();
    case PluginOpcode::StopProcess:
      return stopProcess();
    default:
      // MainsChanged never reaches the base, because the case above replaces it to add the synth's
      // MIDI request.
      return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
  }
}

}  // namespace grumlet::vst
