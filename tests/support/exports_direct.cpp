/*
 * Builds the export table from the plug-in functions linked into this binary and checks that no
 * file handles or blocks remain open.
 */
#include "platform/standin_faults.h"
#include "tests/support/exports_table.h"

#include <gtest/gtest.h>

const ExportTable& Exports()
{
    static const ExportTable table{GetPluginInfo, IsSupported, GetPictureInfo, GetPicture};
    return table;
}

void ExpectNothingLeftBehind()
{
    EXPECT_EQ(StandInOpenFiles(), 0) << "file handles left open";
    EXPECT_EQ(StandInLiveBlocks(), 0) << "blocks left allocated";
}
