// The module's version, shared by its version resource and its code. The
// four numbers are the only spelling; the texts are made from them.
#pragma once

#define NELVO_VERSION_MAJOR 0
#define NELVO_VERSION_MINOR 1
#define NELVO_VERSION_PATCH 0
#define NELVO_VERSION_BUILD 1

#define NELVO_TEXT_OF_(x) #x
#define NELVO_TEXT_OF(x) NELVO_TEXT_OF_(x)

// For the resource's fixed part: 0, 1, 0, 1
#define NELVO_VERSION_NUMBERS \
    NELVO_VERSION_MAJOR, NELVO_VERSION_MINOR, NELVO_VERSION_PATCH, NELVO_VERSION_BUILD
// For its string table: "0, 1, 0, 1"
#define NELVO_VERSION_TEXT                                                                    \
    NELVO_TEXT_OF(NELVO_VERSION_MAJOR) ", " NELVO_TEXT_OF(NELVO_VERSION_MINOR) ", "           \
        NELVO_TEXT_OF(NELVO_VERSION_PATCH) ", " NELVO_TEXT_OF(NELVO_VERSION_BUILD)
// For people: "0.1.0.1"
#define NELVO_VERSION_DOTTED                                                                  \
    NELVO_TEXT_OF(NELVO_VERSION_MAJOR) "." NELVO_TEXT_OF(NELVO_VERSION_MINOR) "."             \
        NELVO_TEXT_OF(NELVO_VERSION_PATCH) "." NELVO_TEXT_OF(NELVO_VERSION_BUILD)

#define NELVO_FORMAT_NAME "ZANT QG3 Import Filter"
#define NELVO_MODULE_NAME "NELVO.SPI"
