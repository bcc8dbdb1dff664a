// regsvr32's two entry points: what the system's imaging factory and the
// shell need to find the decoder, written machine-wide, and taken out again.
//
// Everything goes under HKLM\Software\Classes in this build's own registry
// view (the 32-bit DLL in the 32-bit one, the 64-bit DLL in the 64-bit
// one), never into the per-user classes: a decoder registered for one user
// only would not be found by processes of others or by the system's own.
// Writing there needs administrator rights, and a registration that cannot
// write says so with the system's error and leaves nothing half-written.
#include <windows.h>

#include <shlobj.h>
#include <wincodec.h>

#include "nelvo/version.h"
#include "wic/ids.h"
#include "wic/module.h"

namespace {

#ifdef _WIN64
constexpr REGSAM kView = KEY_WOW64_64KEY;
constexpr REGSAM kOtherView = KEY_WOW64_32KEY;
#else
constexpr REGSAM kView = KEY_WOW64_32KEY;
constexpr REGSAM kOtherView = KEY_WOW64_64KEY;
#endif

// The shell's photo thumbnail provider, which asks the imaging factory for a
// picture, under the handler slot for thumbnails.
constexpr wchar_t kThumbnailHandlerSlot[] = L"{e357fccd-a995-4576-b01f-234630154e96}";
constexpr wchar_t kPhotoThumbnailProvider[] = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";

// The system's picture programs that open pictures through the imaging
// factory, offered under "Open with": Paint, and Windows Photo Viewer where
// it is present (its type for TIFF pictures opens any picture the factory
// reads; where it is missing, the shell leaves the entry out).
constexpr wchar_t kPhotoViewerProgId[] = L"PhotoViewer.FileAssoc.Tiff";
constexpr wchar_t kPaint[] = L"mspaint.exe";

constexpr wchar_t kClasses[] = L"Software\\Classes\\";
constexpr wchar_t kImageType[] = L"image";

// Long enough for every key name written here.
constexpr int kPathLength = 160;

// A wide string built in a fixed buffer; every key name here is short.
struct Path {
    wchar_t text[kPathLength];
    int length = 0;

    Path() { text[0] = L'\0'; }
    Path& operator<<(const wchar_t* part)
    {
        while (*part != L'\0' && length < kPathLength - 1) {
            text[length++] = *part++;
        }
        text[length] = L'\0';
        return *this;
    }
    Path& operator<<(const GUID& guid)
    {
        // The registry's spelling, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX},
        // as COM writes it: 38 characters and the terminator.
        wchar_t out[39];
        if (StringFromGUID2(guid, out, 39) == 0) {
            out[0] = L'\0';
        }
        return *this << out;
    }
};

Path ClassKey(const wchar_t* under)
{
    Path path;
    path << kClasses << under;
    return path;
}

Path ClsidKey(const GUID& clsid)
{
    Path path;
    path << kClasses << L"CLSID\\" << clsid;
    return path;
}

Path InstanceKey()
{
    Path path = ClsidKey(CATID_WICBitmapDecoders);
    path << L"\\Instance\\" << kDecoderClsid;
    return path;
}

Path ThumbnailKey()
{
    Path path = ClassKey(kFileExtension);
    path << L"\\ShellEx\\" << kThumbnailHandlerSlot;
    return path;
}

Path ExtensionSubkey(const wchar_t* under)
{
    Path path = ClassKey(kFileExtension);
    path << L"\\" << under;
    return path;
}

Path PaintKey()
{
    Path path = ExtensionSubkey(L"OpenWithList");
    path << L"\\" << kPaint;
    return path;
}

DWORD Bytes(const wchar_t* text)
{
    return static_cast<DWORD>(static_cast<DWORD>(lstrlenW(text) + 1) * sizeof(wchar_t));
}

// One key opened for writing, created if missing.
class WritableKey {
public:
    explicit WritableKey(const Path& path)
    {
        error_ = static_cast<DWORD>(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.text, 0, nullptr,
                                                    REG_OPTION_NON_VOLATILE,
                                                    KEY_SET_VALUE | kView, nullptr, &key_, nullptr));
    }
    ~WritableKey()
    {
        if (error_ == ERROR_SUCCESS) {
            RegCloseKey(key_);
        }
    }
    WritableKey(const WritableKey&) = delete;
    WritableKey& operator=(const WritableKey&) = delete;

    // Each setter keeps the first failure; later ones do nothing.
    WritableKey& Text(const wchar_t* name, const wchar_t* value)
    {
        return Set(name, REG_SZ, value, Bytes(value));
    }
    WritableKey& Text(const wchar_t* name, const GUID& value)
    {
        Path text;
        text << value;
        return Text(name, text.text);
    }
    WritableKey& Number(const wchar_t* name, DWORD value) { return Set(name, REG_DWORD, &value, sizeof value); }
    WritableKey& Binary(const wchar_t* name, const void* value, DWORD size)
    {
        return Set(name, REG_BINARY, value, size);
    }
    DWORD Error() const { return error_; }

private:
    WritableKey& Set(const wchar_t* name, DWORD type, const void* value, DWORD size)
    {
        if (error_ == ERROR_SUCCESS) {
            error_ = static_cast<DWORD>(
                RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(value), size));
        }
        return *this;
    }

    HKEY key_ = nullptr;
    DWORD error_;
};

DWORD WriteDecoderKeys(const wchar_t* modulePath)
{
    const Path clsid = ClsidKey(kDecoderClsid);
    DWORD error = WritableKey(clsid)
                      .Text(nullptr, kDecoderName)
                      .Text(L"FriendlyName", kDecoderName)
                      .Text(L"Author", kAuthor)
                      .Text(L"Vendor", kVendor)
                      .Text(L"ContainerFormat", kQg3ContainerFormat)
                      .Text(L"Version", L"" NELVO_VERSION_DOTTED)
                      .Text(L"SpecVersion", L"1.0.0.0")
                      .Text(L"FileExtensions", kFileExtension)
                      .Text(L"MimeTypes", kMimeType)
                      .Number(L"SupportAnimation", 0)
                      .Number(L"SupportChromakey", 0)
                      .Number(L"SupportLossless", 1)
                      .Number(L"SupportMultiframe", 0)
                      .Error();
    if (error != ERROR_SUCCESS) {
        return error;
    }
    Path server = clsid;
    server << L"\\InprocServer32";
    // Every object locks what it shares, so any apartment may call it.
    error = WritableKey(server).Text(nullptr, modulePath).Text(L"ThreadingModel", L"Both").Error();
    if (error != ERROR_SUCCESS) {
        return error;
    }
    Path format = clsid;
    format << L"\\Formats\\" << GUID_WICPixelFormat16bppBGR565;
    error = WritableKey(format).Error();
    if (error != ERROR_SUCCESS) {
        return error;
    }
    static const unsigned char mask[sizeof kPattern] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Path pattern = clsid;
    pattern << L"\\Patterns\\0";
    error = WritableKey(pattern)
                .Number(L"Position", 0)
                .Number(L"Length", sizeof kPattern)
                .Binary(L"Pattern", kPattern, sizeof kPattern)
                .Binary(L"Mask", mask, sizeof mask)
                .Error();
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // Listed among the decoders, which is where the factory looks.
    return WritableKey(InstanceKey())
        .Text(L"CLSID", kDecoderClsid)
        .Text(L"FriendlyName", kDecoderName)
        .Error();
}

// True when .qg3 already names a file type other than ours: another
// program's, or the user's, which stays.
bool TypedByAnother()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ClassKey(kFileExtension).text, 0, KEY_QUERY_VALUE | kView, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    wchar_t value[kPathLength];
    DWORD type = 0;
    DWORD size = sizeof value - sizeof(wchar_t);
    LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status == ERROR_MORE_DATA) {
        return true;
    }
    if (status != ERROR_SUCCESS || type != REG_SZ) {
        return false;
    }
    value[size / sizeof(wchar_t)] = L'\0';
    return value[0] != L'\0' && lstrcmpiW(value, kProgId) != 0;
}

// What the shell needs to call .qg3 files pictures, name their type, draw
// thumbnails of them with its photo thumbnail provider, and offer programs
// that open them.
DWORD WriteShellKeys()
{
    DWORD error = WritableKey(ClassKey(kFileExtension))
                      .Text(L"Content Type", kMimeType)
                      .Text(L"PerceivedType", kImageType)
                      .Error();
    if (error == ERROR_SUCCESS && !TypedByAnother()) {
        error = WritableKey(ClassKey(kFileExtension)).Text(nullptr, kProgId).Error();
    }
    for (DWORD next : {error, WritableKey(ClassKey(kProgId)).Text(nullptr, kTypeName).Error(),
                       WritableKey(ThumbnailKey()).Text(nullptr, kPhotoThumbnailProvider).Error(),
                       WritableKey(ExtensionSubkey(L"OpenWithProgids")).Text(kPhotoViewerProgId, L"").Error(),
                       WritableKey(PaintKey()).Error()}) {
        if (next != ERROR_SUCCESS) {
            return next;
        }
    }
    return ERROR_SUCCESS;
}

bool Missing(LSTATUS status)
{
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

// Opens the key at `path` for `access` in this build's view. A key that is
// not there leaves `key` null and is no error: removing it is done already.
LSTATUS OpenIfPresent(const Path& path, REGSAM access, HKEY* key)
{
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.text, 0, access | kView, key);
    if (status != ERROR_SUCCESS) {
        *key = nullptr;
    }
    return Missing(status) ? ERROR_SUCCESS : status;
}

// Deletes the key at `path` and everything below it; a key already gone is
// no error.
DWORD DeleteTree(const Path& path)
{
    HKEY key;
    LSTATUS status = OpenIfPresent(path, KEY_ALL_ACCESS, &key);
    if (key == nullptr) {
        return static_cast<DWORD>(status);
    }
    status = RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS) {
        status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.text, kView, 0);
    }
    return Missing(status) ? ERROR_SUCCESS : static_cast<DWORD>(status);
}

// Deletes the text value `name` of the key at `path` if it still holds
// `ours`: a value someone else has set since is theirs.
DWORD DeleteOurText(const Path& path, const wchar_t* name, const wchar_t* ours)
{
    HKEY key;
    LSTATUS status = OpenIfPresent(path, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (key == nullptr) {
        return static_cast<DWORD>(status);
    }
    wchar_t value[kPathLength];
    DWORD type = 0;
    DWORD size = sizeof value - sizeof(wchar_t);
    status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    if (status == ERROR_SUCCESS && type == REG_SZ) {
        value[size / sizeof(wchar_t)] = L'\0';
        if (lstrcmpiW(value, ours) == 0) {
            status = RegDeleteValueW(key, name);
        }
    }
    RegCloseKey(key);
    return Missing(status) || status == ERROR_MORE_DATA ? ERROR_SUCCESS : static_cast<DWORD>(status);
}

// Deletes the key at `path` if nothing is left in it.
DWORD DeleteIfEmpty(const Path& path)
{
    HKEY key;
    LSTATUS status = OpenIfPresent(path, KEY_QUERY_VALUE, &key);
    if (key == nullptr) {
        return static_cast<DWORD>(status);
    }
    DWORD subkeys = 0;
    DWORD values = 0;
    status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                              nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && subkeys == 0 && values == 0) {
        status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.text, kView, 0);
    }
    return Missing(status) ? ERROR_SUCCESS : static_cast<DWORD>(status);
}

// The other build of this DLL, registered in the other registry view, shares
// the .qg3 key with this one on 64-bit Windows: that key stays while it is
// there.
bool OtherViewHasDecoder()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ClsidKey(kDecoderClsid).text, 0, KEY_QUERY_VALUE | kOtherView,
                      &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

DWORD RemoveShellKeys()
{
    const Path extension = ClassKey(kFileExtension);
    const Path openWith = ExtensionSubkey(L"OpenWithProgids");
    DWORD error = DeleteOurText(ThumbnailKey(), nullptr, kPhotoThumbnailProvider);
    for (DWORD next : {DeleteIfEmpty(ThumbnailKey()), DeleteIfEmpty(ExtensionSubkey(L"ShellEx")),
                       DeleteOurText(openWith, kPhotoViewerProgId, L""), DeleteIfEmpty(openWith),
                       DeleteIfEmpty(PaintKey()), DeleteIfEmpty(ExtensionSubkey(L"OpenWithList")),
                       DeleteTree(ClassKey(kProgId)), DeleteOurText(extension, nullptr, kProgId),
                       DeleteOurText(extension, L"Content Type", kMimeType),
                       DeleteOurText(extension, L"PerceivedType", kImageType), DeleteIfEmpty(extension)}) {
        if (error == ERROR_SUCCESS) {
            error = next;
        }
    }
    return error;
}

// Takes out every key of ours, whatever a registration got as far as.
DWORD RemoveKeys()
{
    DWORD error = DeleteTree(ClsidKey(kDecoderClsid));
    DWORD instance = DeleteTree(InstanceKey());
    if (error == ERROR_SUCCESS) {
        error = instance;
    }
    if (!OtherViewHasDecoder()) {
        DWORD shell = RemoveShellKeys();
        if (error == ERROR_SUCCESS) {
            error = shell;
        }
    }
    return error;
}

void TellTheShell()
{
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

} // namespace

STDAPI DllRegisterServer()
{
    wchar_t modulePath[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(ThisModule(), modulePath, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4) {
        return HRESULT_FROM_WIN32(length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
    }
    DWORD error = WriteDecoderKeys(modulePath);
    if (error == ERROR_SUCCESS) {
        error = WriteShellKeys();
    }
    if (error != ERROR_SUCCESS) {
        RemoveKeys();
        return HRESULT_FROM_WIN32(error);
    }
    TellTheShell();
    return S_OK;
}

STDAPI DllUnregisterServer()
{
    DWORD error = RemoveKeys();
    TellTheShell();
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}
