// The two functions gdk-pixbuf looks up in a loader module by name.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

extern "C" {
// The format's name, signature, MIME type and extension.
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);
// Incremental loading only: begin, any number of pieces, stop.
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
}
