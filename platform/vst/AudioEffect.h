// The plug-in kit: AudioEffect owns the descriptor (AEffect) and turns the host's calls into
// virtual methods; AudioEffectX adds the later interface's requests; AEffEditor is the editor
// the host opens in its window. No C++ exception ever reaches the host: each entry the host can
// call catches everything (a thread cancellation's forced unwind excepted) and answers 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/vst/Vst2Abi.h"

namespace grumlet::vst {

// Texts copied into host buffers: at most this many characters and then a terminating 0. Every
// name and display text of this system fits; hosts' buffers for them hold at least 32 bytes.
constexpr size_t MaxHostTextChars = 31;
constexpr size_t MaxProgramNameChars = 23;

// Copies `text` cut to `maxChars` characters plus a terminating 0 into `dest`: only the text and
// its 0 are written, the rest of the host's buffer is left alone. A null `dest` is ignored.
void CopyHostText(char* dest, std::string_view text, size_t maxChars = MaxHostTextChars);

class AEffEditor;

class AudioEffect {
 public:
  AudioEffect(HostCallback host, int32_t numPrograms, int32_t numParams);
  virtual ~AudioEffect();
  AudioEffect(const AudioEffect&) = delete;
  AudioEffect& operator=(const AudioEffect&) = delete;

  AEffect* getAeffect() { return &m_effect; }
  HostCallback getHostCallback() const { return m_host; }
  // The kit object behind a descriptor, or null for a foreign or null descriptor.
  static AudioEffect* fromAeffect(AEffect* effect);

  // Descriptor set-up.
  void setUniqueID(int32_t id) { m_effect.uniqueID = id; }
  void setNumInputs(int32_t n) { m_effect.numInputs = n; }
  void setNumOutputs(int32_t n) { m_effect.numOutputs = n; }
  void setInitialDelay(int32_t samples) { m_effect.initialDelay = samples; }
  void setVersion(int32_t version) { m_effect.version = version; }
  void canProcessReplacing(bool state = true) { setFlag(EffectFlags::CanReplacing, state); }
  void programsAreChunks(bool state = true) { setFlag(EffectFlags::ProgramChunks, state); }
  void isSynth(bool state = true) { setFlag(EffectFlags::IsSynth, state); }
  // Takes ownership of the editor (deleted with the effect) and sets the has-editor flag.
  void setEditor(AEffEditor* editor);
  AEffEditor* getEditor() const { return m_editor; }

  float getSampleRate() const { return m_sampleRate; }
  int32_t getBlockSize() const { return m_blockSize; }

  // The host's requests, as virtual methods. Defaults answer as an effect without programs,
  // parameters or texts.
  virtual void open() {}
  virtual void close() {}
  virtual void setProgram(int32_t program) { m_curProgram = program; }
  virtual int32_t getProgram() { return m_curProgram; }
  virtual void setProgramName(const char* /*name*/) {}
  virtual void getProgramName(std::string& /*name*/) {}
  virtual void getParameterLabel(int32_t /*index*/, std::string& /*label*/) {}
  virtual void getParameterDisplay(int32_t /*index*/, std::string& /*text*/) {}
  virtual void getParameterName(int32_t /*index*/, std::string& /*name*/) {}
  // Called only with a finite rate in 1..1,000,000 Hz; the kit ignores other values. Overrides
  // call the base to keep getSampleRate() current.
  virtual void setSampleRate(float rate) { m_sampleRate = rate; }
  // Called only with a size of at least 1; the kit ignores others.
  virtual void setBlockSize(int32_t size) { m_blockSize = size; }
  virtual void suspend() {}
  virtual void resume() {}
  // Sets *data to the chunk and returns its size (0: none).
  virtual int32_t getChunk(void** /*data*/, bool /*isPreset*/) { return 0; }
  virtual int32_t setChunk(void* /*data*/, int32_t /*byteSize*/, bool /*isPreset*/) { return 0; }

  virtual void process(float** /*inputs*/, float** /*outputs*/, int32_t /*frames*/) {}
  virtual void processReplacing(float** /*inputs*/, float** /*outputs*/, int32_t /*frames*/) {}
  virtual void setParameter(int32_t /*index*/, float /*value*/) {}
  virtual float getParameter(int32_t /*index*/) { return 0.0f; }

  // Routes one dispatcher request to the methods above (Close excepted: the entry deletes the
  // object after close()). Unknown opcodes answer 0.
  virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

  // Host requests made by the plug-in. Each answers 0 when there is no host callback.
  intptr_t callHost(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  // The host's VST version (HostOpcode::Version); 0 means the host refuses.
  int32_t getMasterVersion() { return static_cast<int32_t>(callHost(HostOpcode::Version)); }
  // setParameter(index, value), then tells the host (HostOpcode::Automate).
  void setParameterAutomated(int32_t index, float value);

 protected:
  void setFlag(int32_t flag, bool state) {
    m_effect.flags = state ? (m_effect.flags | flag) : (m_effect.flags & ~flag);
  }

  HostCallback m_host;
  AEffect m_effect;
  AEffEditor* m_editor = nullptr;
  float m_sampleRate = 44100.0f;
  int32_t m_blockSize = 1024;
  int32_t m_curProgram = 0;
};

class AudioEffectX : public AudioEffect {
 public:
  AudioEffectX(HostCallback host, int32_t numPrograms, int32_t numParams)
      : AudioEffect(host, numPrograms, numParams) {}

  virtual int32_t processEvents(VstEvents* /*events*/) { return 0; }
  virtual bool canParameterBeAutomated(int32_t /*index*/) { return true; }
  virtual bool getProgramNameIndexed(int32_t /*category*/, int32_t /*index*/, std::string& /*name*/) {
    return false;
  }
  virtual bool getEffectName(std::string& /*name*/) { return false; }
  virtual bool getVendorString(std::string& /*text*/) { return false; }
  virtual bool getProductString(std::string& /*text*/) { return false; }
  virtual int32_t getVendorVersion() { return 0; }
  // 1 yes, -1 no, 0 don't know.
  virtual int32_t canDo(std::string_view /*text*/) { return 0; }
  virtual int32_t getPlugCategory() {
    return (m_effect.flags & EffectFlags::IsSynth) ? PlugCategory::Synth : PlugCategory::Unknown;
  }
  virtual int32_t getVstVersion() { return 2400; }
  virtual int32_t getTailSize() { return 0; }
  virtual int32_t startProcess() { return 0; }
  virtual int32_t stopProcess() { return 0; }

  intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

  // Asks the host to send MIDI events (done on every resume of a synth).
  void wantEvents(int32_t filter = 1) { callHost(HostOpcode::WantMidi, 0, filter); }
  // The host's time information with at least the flags asked for, or null.
  VstTimeInfo* getTimeInfo(int32_t filter) {
    return reinterpret_cast<VstTimeInfo*>(callHost(HostOpcode::GetTime, 0, filter));
  }
  bool beginEdit(int32_t index) { return callHost(HostOpcode::BeginEdit, index) != 0; }
  bool endEdit(int32_t index) { return callHost(HostOpcode::EndEdit, index) != 0; }
  bool updateDisplay() { return callHost(HostOpcode::UpdateDisplay) != 0; }
};

class AEffEditor {
 public:
  explicit AEffEditor(AudioEffect* effect) : m_effect(effect) {}
  virtual ~AEffEditor() = default;
  AEffEditor(const AEffEditor&) = delete;
  AEffEditor& operator=(const AEffEditor&) = delete;

  AudioEffect* getEffect() const { return m_effect; }

  // Sets *rect to the editor's rectangle (kept alive by the editor); false when there is none.
  virtual bool getRect(ERect** rect) {
    *rect = nullptr;
    return false;
  }
  // The host's window to live in (on X11 a window id).
  virtual bool open(void* parent) {
    m_systemWindow = parent;
    return false;
  }
  virtual void close() { m_systemWindow = nullptr; }
  virtual void idle() {}
  // True when the editor used the key.
  virtual bool onKeyDown(const KeyCode& /*key*/) { return false; }
  virtual bool onKeyUp(const KeyCode& /*key*/) { return false; }
  virtual bool setKnobMode(int32_t /*mode*/) { return false; }

  void* getSystemWindow() const { return m_systemWindow; }

 protected:
  AudioEffect* m_effect;
  void* m_systemWindow = nullptr;
};

}  // namespace grumlet::vst
