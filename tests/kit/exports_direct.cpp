// The native build's exports: the plug-in's own functions, over the stand-in.
#include "platform/standin/faults.h"
#include "tests/kit/exports_table.h"

const ExportTable& Exports()
{
    static const ExportTable table{GetPluginInfo, IsSupported, GetPictureInfo, GetPicture};
    return table;
}

long AllocationCount()
{
    return StandInCalls(Service::Alloc);
}

void FillFreshBlocks()
{
    // The stand-in fills every fresh block with kFreshByte already.
}
