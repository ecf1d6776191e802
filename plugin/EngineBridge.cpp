// EngineBridge: placeholder bodies until the patch model and the table builders land on this
// branch. Each one does the smallest thing that keeps the shell's contracts: defaults that play,
// voices set up free, a patch file name taken over.
#include "plugin/EngineBridge.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <stdexcept>

void BuildStartupTables() {}

// Every parameter starts at zero, so a field not set below reads 0; the randomizer list is emptied
// only when clearRandomizer is true.
void BridgeInitPatch(XPatch& patch, bool clearRandomizer) {
  XPatchParams& p = patch.Params();
  std::memset(static_cast<void*>(&p), 0, sizeof(XPatchParams));
  p.ControlRate = 7;
  p.FXControlRate = 255;
  p.Volume = 0.5f;
  p.VolumeModSource = 8;
  p.VolumeModAmount = 1.0f;
  p.DCFilter = 0.0001f;
  p.FXDCFilter = 0.0001f;
  p.PlayNote = -1;
  // Every control gets scale 1/127 and maximum 1.0, with offset and minimum left at zero.
  for (int i = 0; i < ControlValues; ++i) {
    p.ControlScale[i] = 1.0f / 127.0f;
    p.ControlMax[i] = 1.0f;
  }
  // Controls 10 and 128 differ from the rest: offset and minimum -1, with their own scales.
  p.ControlScale[10] = 1.0f / 64.0f;
  p.ControlOffset[10] = -1.0f;
  p.ControlMin[10] = -1.0f;
  p.ControlScale[128] = 1.0f / 8192.0f;
  p.ControlOffset[128] = -1.0f;
  p.ControlMin[128] = -1.0f;
  p.ControlValue[7] = 1.0f;
  if (clearRandomizer) patch.Randomizer.clear();
}

void BridgePreparePatch(XPatch&) {}
void BridgeUpdatePatchRates(XPatch&) {}
void BridgeUpdateDCFilters(XPatch&) {}
void BridgeUpdateDelay(XPatch&, bool) {}
void BridgeFreeDelay(XPatch&) {}

// The work record starts zeroed and points back at its patch; all four envelope stages start free.
void BridgeInitPatchWork(XPatch& patch, XPatchWork& work) {
  std::memset(static_cast<void*>(&work), 0, sizeof(XPatchWork));
  work.Patch = &patch;
  work.StackedNote = 255;
  work.EnvStage = {{StageFree, StageFree, StageFree, StageFree}};
}

// It only checks that the file opens: a failure throws before the patch changes; otherwise the
// patch gets defaults and takes over the file name.
void BridgeLoadPatch(XPatch& patch, const std::string& fileName, bool readRandomizer) {
  std::ifstream in(fileName);
  if (!in) throw std::runtime_error("Cannot open file " + fileName);
  BridgeInitPatch(patch, readRandomizer);
  patch.PatchFile = fileName;
}

// The stream is checked after the header is written, so a file that cannot be created throws.
void BridgeSavePatch(const XPatch&, const std::string& fileName) {
  std::ofstream out(fileName, std::ios::trunc);
  out << "[Patch]\n";
  if (!out) throw std::runtime_error("Cannot create file " + fileName);
}

namespace {
// Both rates read 44100 until BridgeSetSampleBases; its two stores are separate, so a reader may
// see one new and one old.
std::atomic<float> RealSampleBaseValue{44100.0f};
std::atomic<float> OversampleBaseValue{44100.0f};
}  // namespace

float BridgeRealSampleBase() { return RealSampleBaseValue.load(); }
float BridgeOversampleBase() { return OversampleBaseValue.load(); }
void BridgeSetSampleBases(float realSampleBase, float oversampleBase) {
  RealSampleBaseValue.store(realSampleBase);
  OversampleBaseValue.store(oversampleBase);
}
