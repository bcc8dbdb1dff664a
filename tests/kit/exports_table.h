// The behaviour suite calls the plug-in only through this table: natively it
// holds the functions themselves, on Windows what GetProcAddress found in
// the real module.
#pragma once

#include "plugin/exports.h"

using ExportTable = PluginExports;

const ExportTable& Exports();

// Blocks the plug-in has asked for so far. Natively the stand-in counts them
// (from its last reset); under Windows the loaded module's imported
// GlobalAlloc is redirected through a counter the first time this is asked.
long AllocationCount();

// From now on every block the plug-in allocates reaches it filled with a
// pattern (its first MiB), as a heap that held other data hands blocks out:
// whatever the plug-in leaves unwritten then shows. The stand-in always
// fills them; under Windows the module's imported GlobalAlloc is redirected,
// as for AllocationCount, through a function that does.
void FillFreshBlocks();
