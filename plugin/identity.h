// How the module names itself to the viewer and in its version resource.
#pragma once

#include "nelvo/version.h"

#define NELVO_FORMAT_NAME "ZANT QG3 Import Filter"
#define NELVO_MODULE_NAME "NELVO.SPI"
