// Shared by the behaviour tests, which run natively and against the real
// module under Wine.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/exports_table.h"
#include "tests/support/qg3_files.h"

// Every behaviour test ends by checking that the plug-in kept nothing.
class ExportsTest : public ::testing::Test {
protected:
    void TearDown() override { ExpectNothingLeftBehind(); }
    const ExportTable& dll = Exports();
};
