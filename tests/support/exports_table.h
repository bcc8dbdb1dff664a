// The behaviour suite calls the plug-in only through this table: natively it
// holds the functions themselves, on Windows what GetProcAddress found in
// the real module.
#pragma once

#include "plugin/exports.h"

struct ExportTable {
    GetPluginInfoFn getPluginInfo;
    IsSupportedFn isSupported;
    GetPictureInfoFn getPictureInfo;
    GetPictureFn getPicture;
};

const ExportTable& Exports();

// Fails the current test if the plug-in still holds a file or a block that
// the test did not take over. Only the native build can count them.
void ExpectNothingLeftBehind();
