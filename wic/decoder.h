// The decoder and its one frame, as the imaging factory sees them.
#pragma once

#include <windows.h>

// Makes a decoder and answers for the interface `iid` of it, as the class
// factory's CreateInstance does.
HRESULT CreateDecoder(REFIID iid, void** out);
