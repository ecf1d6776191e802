// CommonUnit: small helpers shared across the engine, the patch files and the editor:
// 16-byte aligned zero-filled allocation, the empty effect routine,
// the next-prime search that sizes the delay lines, and the scrambler of the editor's stored
// title text.
#pragma once

#include "engine/DspUnit.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace grumlet::engine {

// A zero-filled block of Size + 16 bytes; returns its first 16-byte aligned address,
// with at least Size bytes after it. Raw receives the block itself: keep it (in the
// ...Mem companion field) and release it with AlignedFree, never the aligned address.
// Throws std::bad_alloc when the memory is not there.
void* AlignedAlloc(void*& Raw, std::size_t Size);
// Releases a block from AlignedAlloc (null does nothing) and clears Raw.
void AlignedFree(void*& Raw);

// The effect routine of a patch whose delays are off, in the shape of either effect hook: as
// the control step it changes nothing, as the per-sample step it returns the lane vector it
// was handed, so the effect stage passes the signal through.
inline void NoEffect(void*) {}
inline V4 NoEffect(void*, V4 x) { return x; }

// The smallest number >= N with no divisor in 2..Trunc(Sqrt(N)): 1 and every prime give
// themselves, 0 gives 1. Numbers below 0 give 1 (a delay line is never sized from them).
int32_t NextPrime(int32_t N);

// ---- Text scrambler (byte strings, sums modulo 256) ------------------------------

// Exchanges bits 0/1, 2/3, 4/5 and 6/7.
uint8_t SwapBitPairs(uint8_t B);
// Running sum from Seed, each sum bit-pair swapped and XORed with the next key byte
// (the key wraps). An empty key XORs nothing.
std::string ScrambleString(std::string_view S, uint8_t Seed, std::string_view Key);
// The inverse of ScrambleString with the same Seed and Key.
std::string UnscrambleString(std::string_view S, uint8_t Seed, std::string_view Key);
// Unscrambles the editor's stored text with the built-in keys.
std::string DescrambleText(std::string_view S);

// The editor's title text, stored scrambled (61 bytes). DescrambleText gives a leading
// marker character, then the first title line, "/", and the second line.
extern const std::string_view ScrambledTitleText;

}  // namespace grumlet::engine
