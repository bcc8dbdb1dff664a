// The module's version, shared by its version resource and its code.
#pragma once

#define NELVO_VERSION_NUMBERS 0, 1, 0, 1
#define NELVO_VERSION_TEXT "0, 1, 0, 1"
#define NELVO_VERSION_DOTTED "0.1.0.1"
#define NELVO_FORMAT_NAME "ZANT QG3 Import Filter"
#define NELVO_MODULE_NAME "NELVO.SPI"
