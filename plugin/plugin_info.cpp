#include "plugin/exports.h"
#include "plugin/identity.h"

namespace {

// What the host reads through GetPluginInfo: the interface version (a
// picture import filter), the about text, then the one file-name pattern
// this plug-in claims with the name of its file type.
const char* const kPluginInfoTable[] = {
    "00IN",
    NELVO_FORMAT_NAME " " NELVO_VERSION_DOTTED " - by the NELVO developers",
    "*.qg3",
    "ZANT QG3 Graphics",
};
constexpr std::uint32_t kPluginInfoCount = sizeof kPluginInfoTable / sizeof kPluginInfoTable[0];

} // namespace

extern "C" int NELVO_API GetPluginInfo(int index, char* buffer, int bufferSize)
{
    // Negative indices are as far out of the table as large ones.
    if (static_cast<std::uint32_t>(index) >= kPluginInfoCount) {
        return 0;
    }
    // Without room even for the terminator nothing may be written.
    if (bufferSize == 0) {
        return 0;
    }
    const char* text = kPluginInfoTable[index];
    auto need = static_cast<std::uint32_t>(lstrlenA(text)) + 1;
    auto size = static_cast<std::uint32_t>(bufferSize);
    std::uint32_t n = size >= need ? need : size;
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        buffer[i] = text[i];
    }
    buffer[n - 1] = '\0';
    return static_cast<int>(n - 1);
}
