// The item lists of the editor's combos. Values follow the numbering of the patch fields: filter
// types, super-saw types, MIDI channels 0..15, de-click modes, LFO shapes and envelope curves count
// from 0; modulation sources and destinations carry their routing numbers (controllers, pitch
// bend and pressure are shown from 48 on and stored as negative numbers by their handler).
#include <string>

#include "editor/EditorUnit.h"

namespace grumlet::editor {

const char* const FilterTypeItemsText =
    "LowPass4\rLowPass3\rLowPass2\rLowPass1\rHighPass4\rBandPass2+2\rBandStop2 (Notch2)\rLowPass4-1\rBypass";
const char* const SuperTypeItemsText = "Type 1\rType 2\rType 3\rType 4";
const char* const MidiChannelItemsText = "1\r2\r3\r4\r5\r6\r7\r8\r9\r10\r11\r12\r13\r14\r15\r16";
const char* const DeclickerItemsText = "Off\rVoice-On/Release\rVoice-On Only\rVoice-Release Only\rAlways";
const char* const EnvStepItemsText = "Stage0 [A]\rStage1 [D]\rStage2 [S]\rStage3\rStage4 [R]\rStop/End";
const char* const CurveShapeItemsText =
    "Log1\rLog2\rLog3\rLog4\rLog5\rLog6\rLog7\rLog8\rLog9\rLog10\r"
    "Exp1\rExp2\rExp3\rExp4\rExp5\rExp6\rExp7\rExp8\rExp9\rExp10";

// The reserved numbers 53..60 are dropped lines: no item stands for them.
const char* const ModDestItemsText =
    "None#0\rOsc1Pitch#1\rOsc2Pitch#2\rOsc3Pitch#3\rOsc4Pitch#4\rOsc1Level#5\rOsc2Level#6\r"
    "Osc3Level#7\rOsc4Level#8\rOsc1Mix12#9\rOsc2Mix12#10\rOsc3Mix34#11\rOsc4Mix34#12\r"
    "Filter1Cutoff#13\rFilter2Cutoff#14\rFilter3Cutoff#15\rFilter4Cutoff#16\rFilter1Reso#17\r"
    "Filter2Reso#18\rFilter3Reso#19\rFilter4Reso#20\rFilter1Gain#21\rFilter2Gain#22\r"
    "Filter3Gain#23\rFilter4Gain#24\rFilter1Qompensate#25\rFilter2Qompensate#26\r"
    "Filter3Qompensate#27\rFilter4Qompensate#28\rFilter1Level#29\rFilter2Level#30\r"
    "Filter3Level#31\rFilter4Level#32\rFilter1Pan#33\rFilter2Pan#34\rFilter3Pan#35\r"
    "Filter4Pan#36\rNoise1Mix#37\rNoise2Mix#38\rNoise3Mix#39\rNoise4Mix#40\rLFO1Rate#41\r"
    "LFO2Rate#42\rLFO3Rate#43\rLFO4Rate#44\rEnv1Rate#45\rEnv2Rate#46\rEnv3Rate#47\rEnv4Rate#48\r"
    "Osc1PW#49\rOsc2PW#50\rOsc3PW#51\rOsc4PW#52\r_Reserved#53\r_Reserved#54\r_Reserved#55\r"
    "_Reserved#56\r_Reserved#57\r_Reserved#58\r_Reserved#59\r_Reserved#60\rOsc1SawShape#61\r"
    "Osc2SawShape#62\rOsc3SawShape#63\rOsc4SawShape#64\rOsc1SawSigma1#65\rOsc2SawSigma1#66\r"
    "Osc3SawSigma1#67\rOsc4SawSigma1#68\rOsc1SawSigma2#69\rOsc2SawSigma2#70\rOsc3SawSigma2#71\r"
    "Osc4SawSigma2#72\rPitch#73\rVolume#74\rVoid#65535";

namespace {
// Ends in the open code of its last line: the constant's number is appended.
const char* const FixedSourceItemsText =
    "LFO1#1\rLFO2#2\rLFO3#3\rLFO4#4\rEnv1#5\rEnv2#6\rEnv3#7\rEnv4 [AmpEG]#8\rLFO1*MW#9\r"
    "LFO2*MW#10\rLFO3*MW#11\rLFO4*MW#12\rLFO1*Pressure#13\rLFO2*Pressure#14\rLFO3*Pressure#15\r"
    "LFO4*Pressure#16\rEnv1*MW#17\rEnv2*MW#18\rEnv3*MW#19\rEnv4*MW#20\rEnv1*Pressure#21\r"
    "Env2*Pressure#22\rEnv3*Pressure#23\rEnv4*Pressure#24\rKeyFollow#25\rKeyTrack#26\r"
    "PitchFollow#27\r_Reserved#28\rVelocity#29\rReleaseVel#30\rModMatrix1#31\rModMatrix2#32\r"
    "ModMatrix3#33\rModMatrix4#34\rModMatrix5#35\rModMatrix6#36\rModMatrix7#37\rModMatrix8#38\r"
    "ModMatrix9#39\rModMatrix10#40\rModMatrix11#41\rModMatrix12#42\rModMatrix13#43\r"
    "ModMatrix14#44\rModMatrix15#45\rModMatrix16#46\rConstant#";
}  // namespace

// Controllers 0..127 from 48 on, then pitch bend (176) and pressure (177).
std::string BuildControllerItems() {
  std::string s = "CC0#" + std::to_string(48) + "\r";
  for (int k = 1; k <= 127; ++k) {
    s += "CC" + std::to_string(k);
    if (k == 1) s += " ModWheel";
    s += "\r";
  }
  s += "PitchBend\rAftertouch/Pressure";
  return s;
}

std::string BuildModSourceItems() {
  return std::string("None#0\r") + FixedSourceItemsText + std::to_string(65535) + "\r" +
         BuildControllerItems();
}

std::string BuildLfoShapeItems() {
  return std::string("Sine\rSaw\rSquare\rTriangle\r") + CurveShapeItemsText + "\rTanh";
}

std::string BuildEnvCurveItems() { return std::string("Linear\r") + CurveShapeItemsText + "\rTanh"; }

}  // namespace grumlet::editor
