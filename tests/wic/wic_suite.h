// Shared by the WIC decoder's tests: the system's imaging factory, streams
// over test bytes, regsvr32, the decoder DLL's own exports, and what a
// picture's pixels must come out as.
#pragma once

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/kit/expected.h"

using Microsoft::WRL::ComPtr;

// The decoder's class and the container format it names; the tests spell
// them out for themselves rather than take them from the DLL's sources.
constexpr GUID kDecoderClass = {0x23b554e2, 0x1ad7, 0x40bd, {0x83, 0x75, 0x23, 0x59, 0x90, 0x48, 0xb9, 0xeb}};
constexpr GUID kContainer = {0x49d8a65a, 0x0dd7, 0x4926, {0x94, 0x63, 0xd2, 0x4a, 0x4f, 0x15, 0x1c, 0x80}};

// The DLL under test, by its full path, and its exports called directly.
struct DecoderDll {
    std::wstring path;
    HMODULE module;
    HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, void**);
    HRESULT(STDAPICALLTYPE* canUnloadNow)();
};
void LoadDecoderDll(const char* path);
const DecoderDll& Dll();

// The system's imaging factory, made once for the whole run.
IWICImagingFactory* Factory();
void ReleaseFactory();

// A stream over a copy of `bytes` that can also change size later, as the
// caller's stream may.
ComPtr<IStream> MemoryStream(const Bytes& bytes);

// What the factory makes of `bytes` from a memory stream.
HRESULT DecoderFromBytes(const Bytes& bytes, ComPtr<IWICBitmapDecoder>* decoder);

// Our decoder made directly through its class, not chosen by the factory.
ComPtr<IWICBitmapDecoder> OurDecoder();

// regsvr32 (the system's, as a separate process) with `options` on the DLL
// under test; its exit code.
DWORD RunRegsvr32(const wchar_t* options);

// The pixels CopyPixels owes for a rectangle of the picture `qg3`: its file
// bytes, row after row, `stride` apart, the gaps left as `gap`.
Bytes ExpectedRect(const Bytes& qg3, const WICRect& rect, UINT stride, unsigned char gap);
