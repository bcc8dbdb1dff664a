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
