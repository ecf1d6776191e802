// Our own declarations of the VST 2.x binary interface (x86-64 Linux, C calling convention),
// written from the interface's published layout. Hosts and plug-ins agree only on these bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grumlet::vst {

struct AEffect;

// Host callback and plug-in dispatcher share one shape.
using DispatcherProc = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                    float opt);
using HostCallback = DispatcherProc;
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs, int32_t frames);
using SetParameterProc = void (*)(AEffect* effect, int32_t index, float value);
using GetParameterProc = float (*)(AEffect* effect, int32_t index);
// The exported entry point, "VSTPluginMain" (also "main").
using PluginEntryProc = AEffect* (*)(HostCallback host);

// 'VstP'
constexpr int32_t EffectMagic = 0x56737450;

// Four characters packed big-endian into an int32, as unique IDs are: FourCharCode("QB41").
constexpr int32_t FourCharCode(const char (&c)[5]) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(c[0])) << 24) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 8) |
                              static_cast<uint32_t>(static_cast<uint8_t>(c[3])));
}

// AEffect.flags
namespace EffectFlags {
constexpr int32_t HasEditor = 1 << 0;
constexpr int32_t CanReplacing = 1 << 4;
constexpr int32_t ProgramChunks = 1 << 5;
constexpr int32_t IsSynth = 1 << 8;
constexpr int32_t CanDoubleReplacing = 1 << 12;
}  // namespace EffectFlags

// The plug-in's descriptor.
struct AEffect {
  int32_t magic;
  DispatcherProc dispatcher;
  ProcessProc process;  // accumulating (deprecated)
  SetParameterProc setParameter;
  GetParameterProc getParameter;
  int32_t numPrograms;
  int32_t numParams;
  int32_t numInputs;
  int32_t numOutputs;
  int32_t flags;
  intptr_t reserved1;
  intptr_t reserved2;
  int32_t initialDelay;
  int32_t realQualities;
  int32_t offQualities;
  float ioRatio;
  void* object;  // the plug-in's own object
  void* user;    // for the host
  int32_t uniqueID;
  int32_t version;
  ProcessProc processReplacing;
  ProcessDoubleProc processDoubleReplacing;
  char future[56];
};

static_assert(offsetof(AEffect, magic) == 0);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, reserved1) == 64);
static_assert(offsetof(AEffect, reserved2) == 72);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, realQualities) == 84);
static_assert(offsetof(AEffect, offQualities) == 88);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);
static_assert(sizeof(AEffect) == 192);

// Requests the host sends to the plug-in's dispatcher.
namespace PluginOpcode {
constexpr int32_t Open = 0;
constexpr int32_t Close = 1;
constexpr int32_t SetProgram = 2;
constexpr int32_t GetProgram = 3;
constexpr int32_t SetProgramName = 4;
constexpr int32_t GetProgramName = 5;
constexpr int32_t GetParamLabel = 6;
constexpr int32_t GetParamDisplay = 7;
constexpr int32_t GetParamName = 8;
constexpr int32_t SetSampleRate = 10;  // opt: the rate
constexpr int32_t SetBlockSize = 11;   // value: the size
constexpr int32_t MainsChanged = 12;   // value: 0 suspend, 1 resume
constexpr int32_t EditGetRect = 13;    // ptr: ERect** the plug-in sets
constexpr int32_t EditOpen = 14;       // ptr: the parent window (an X11 window id)
constexpr int32_t EditClose = 15;
constexpr int32_t EditIdle = 19;
constexpr int32_t GetChunk = 23;       // ptr: void** the plug-in sets; returns the size
constexpr int32_t SetChunk = 24;       // ptr: data, value: size, index: 1 for a preset
constexpr int32_t ProcessEvents = 25;  // ptr: VstEvents*
constexpr int32_t CanBeAutomated = 26;
constexpr int32_t GetProgramNameIndexed = 29;
constexpr int32_t GetPlugCategory = 35;
constexpr int32_t GetEffectName = 45;
constexpr int32_t GetVendorString = 47;
constexpr int32_t GetProductString = 48;
constexpr int32_t GetVendorVersion = 49;
constexpr int32_t CanDo = 51;  // ptr: the text
constexpr int32_t GetTailSize = 52;
constexpr int32_t GetVstVersion = 58;
constexpr int32_t EditKeyDown = 59;  // index: character, value: virtual key, opt: modifiers
constexpr int32_t EditKeyUp = 60;
constexpr int32_t SetEditKnobMode = 61;
constexpr int32_t StartProcess = 71;
constexpr int32_t StopProcess = 72;
}  // namespace PluginOpcode

// Requests the plug-in sends to the host callback.
namespace HostOpcode {
constexpr int32_t Automate = 0;  // index: parameter, opt: value
constexpr int32_t Version = 1;   // 0 means the host refuses
constexpr int32_t WantMidi = 6;  // value 1
constexpr int32_t GetTime = 7;   // value: the flags wanted; returns VstTimeInfo* or 0
constexpr int32_t ProcessEvents = 8;
constexpr int32_t IoChanged = 13;
constexpr int32_t SizeWindow = 15;
constexpr int32_t GetSampleRate = 16;
constexpr int32_t GetBlockSize = 17;
constexpr int32_t GetVendorString = 32;
constexpr int32_t GetProductString = 33;
constexpr int32_t GetVendorVersion = 34;
constexpr int32_t CanDo = 37;
constexpr int32_t UpdateDisplay = 42;
constexpr int32_t BeginEdit = 43;
constexpr int32_t EndEdit = 44;
}  // namespace HostOpcode

// Plug-in categories (answer to GetPlugCategory).
namespace PlugCategory {
constexpr int32_t Unknown = 0;
constexpr int32_t Effect = 1;
constexpr int32_t Synth = 2;
}  // namespace PlugCategory

// Editor rectangle.
struct ERect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};
static_assert(sizeof(ERect) == 8);

// Events.
namespace EventType {
constexpr int32_t Midi = 1;
constexpr int32_t SysEx = 6;
}  // namespace EventType

// The common head of every event; the generic event is 32 bytes.
struct VstEvent {
  int32_t type;
  int32_t byteSize;  // size of the event after these first 8 bytes
  int32_t deltaFrames;
  int32_t flags;
  char data[16];
};
static_assert(sizeof(VstEvent) == 32);

struct VstMidiEvent {
  int32_t type;  // EventType::Midi
  int32_t byteSize;
  int32_t deltaFrames;
  int32_t flags;
  int32_t noteLength;
  int32_t noteOffset;
  uint8_t midiData[4];
  int8_t detune;
  uint8_t noteOffVelocity;
  uint8_t reserved1;
  uint8_t reserved2;
};
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstMidiEvent, detune) == 28);
static_assert(offsetof(VstMidiEvent, noteOffVelocity) == 29);

struct VstMidiSysexEvent {
  int32_t type;  // EventType::SysEx
  int32_t byteSize;
  int32_t deltaFrames;
  int32_t flags;
  int32_t dumpBytes;
  intptr_t reserved1;
  uint8_t* sysexDump;
  intptr_t reserved2;
};
static_assert(sizeof(VstMidiSysexEvent) == 48);
static_assert(offsetof(VstMidiSysexEvent, dumpBytes) == 16);
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == 32);

// The event list: a count and then that many pointers (declared with two, as hosts allocate the
// real length).
struct VstEvents {
  int32_t numEvents;
  intptr_t reserved;
  VstEvent* events[2];
};
static_assert(offsetof(VstEvents, events) == 16);

// Answer to HostOpcode::GetTime.
struct VstTimeInfo {
  double samplePos;
  double sampleRate;
  double nanoSeconds;
  double ppqPos;
  double tempo;
  double barStartPos;
  double cycleStartPos;
  double cycleEndPos;
  int32_t timeSigNumerator;
  int32_t timeSigDenominator;
  int32_t smpteOffset;
  int32_t smpteFrameRate;
  int32_t samplesToNextClock;
  int32_t flags;
};
static_assert(offsetof(VstTimeInfo, tempo) == 32);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, flags) == 84);
static_assert(sizeof(VstTimeInfo) == 88);

namespace TimeInfoFlags {
constexpr int32_t TransportChanged = 1 << 0;
constexpr int32_t TransportPlaying = 1 << 1;
constexpr int32_t NanosValid = 1 << 8;
constexpr int32_t PpqPosValid = 1 << 9;
constexpr int32_t TempoValid = 1 << 10;
constexpr int32_t BarsValid = 1 << 11;
constexpr int32_t TimeSigValid = 1 << 13;
}  // namespace TimeInfoFlags

// A key as the host forwards it to the editor (EditKeyDown/EditKeyUp).
struct KeyCode {
  int32_t character;  // index: the ASCII character, 0 for none
  uint8_t virt;       // value: the host's virtual key code
  uint8_t modifier;   // opt: modifier bits
};

}  // namespace grumlet::vst
