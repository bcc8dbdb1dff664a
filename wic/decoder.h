// The decoder, as the imaging factory sees it: a QG3 file read through the
// caller's stream, holding one frame.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include "wic/module.h"
#include "wic/picture_reader.h"

// Makes a decoder and answers for the interface `iid` of it, as the class
// factory's CreateInstance does.
HRESULT CreateDecoder(REFIID iid, void** out);

class Decoder final : public IWICBitmapDecoder {
public:
    Decoder();
    ~Decoder();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return references_.Drop(this); }

    HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override;
    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override;
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override;
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override;
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override;
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override;
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT*) override;
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override;
    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override;

    // For the frame: the rows of `rect` (all of them when null), read under
    // the decoder's lock, since the frame and the decoder share one stream.
    HRESULT CopyRows(const OpenedPicture& picture, const PixelRect* rect, UINT stride,
                     UINT bufferSize, BYTE* buffer);

private:
    References references_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    IStream* stream_ = nullptr; // set once, by a successful Initialize
    OpenedPicture picture_{};
};
