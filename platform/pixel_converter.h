// Which pixel conversion this machine runs: the SSE2 loop where the CPU has
// SSE2 and the system keeps the SSE registers across task switches, the
// plain loop everywhere else. The module, qg3's BMP writer and the
// benchmark all ask here.
#pragma once

#include "format/bitmap.h"

// Asks the CPU and the system the first time, then answers from memory:
// asking the CPU under a hypervisor traps and can take tens of microseconds.
PixelConverter SelectPixelConverter();

// The system's half of the question. On Windows 95 and NT 4.0 the first SSE
// instruction faults, whatever the CPU has; every later system says it
// keeps the registers through IsProcessorFeaturePresent, which Windows 95's
// kernel32 lacks, so it is looked up by name and the module still loads
// there. Every POSIX system on x86 keeps them.
bool SystemKeepsSseRegisters();
