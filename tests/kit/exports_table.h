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
