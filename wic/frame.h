// The decoder's one frame. It keeps its decoder, and so the stream, alive,
// and reads its pixels through it.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include "wic/module.h"
#include "wic/picture_reader.h"

// A pointer is all the class holds, so the declaration suffices here; frame.cpp includes the full
// class to call it.
class Decoder;

class Frame final : public IWICBitmapFrameDecode {
public:
    Frame(Decoder* decoder, const OpenedPicture& picture);
    ~Frame();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return references_.Drop(this); }

    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override;
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override;
    HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override;
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override;
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize,
                                         BYTE* buffer) override;
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override;
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override;

private:
    // Starts at 1, the reference GetFrame hands to its caller.
    References references_;
    // A counted reference, taken in the constructor and dropped in the destructor; never null,
    // since GetFrame passes its own decoder.
    Decoder* decoder_;
    // A copy of the decoder's picture made at GetFrame, so every answer about size and every copy
    // works from the same sides for the frame's whole life.
    const OpenedPicture picture_;
};
