#include "wic/decoder.h"

#include <wincodec.h>

#include "wic/ids.h"
#include "wic/module.h"
#include "wic/picture_reader.h"

namespace {

// The caller's stream read at given offsets. Every read seeks first, so the
// decoder never depends on where anyone else left the stream; the caller
// holds the decoder's lock for the pair.
class StreamSource final : public ByteSource {
public:
    explicit StreamSource(IStream* stream) : stream_(stream) {}

    bool Length(std::uint64_t* length) override
    {
        LARGE_INTEGER zero{};
        ULARGE_INTEGER end;
        if (FAILED(stream_->Seek(zero, STREAM_SEEK_END, &end))) {
            return false;
        }
        *length = end.QuadPart;
        return true;
    }

    bool ReadAt(std::uint64_t offset, void* destination, std::uint32_t count) override
    {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        if (FAILED(stream_->Seek(at, STREAM_SEEK_SET, nullptr))) {
            return false;
        }
        // A stream may hand over fewer bytes than asked without being at its
        // end; only a read that brings nothing ends the loop.
        auto* to = static_cast<unsigned char*>(destination);
        while (count > 0) {
            ULONG got = 0;
            if (FAILED(stream_->Read(to, count, &got)) || got == 0 || got > count) {
                return false;
            }
            to += got;
            count -= got;
        }
        return true;
    }

private:
    IStream* stream_;
};

// Every ReadStatus becomes the caller's HRESULT here and nowhere else.
HRESULT ResultOf(ReadStatus status, HeaderVerdict verdict)
{
    switch (status) {
    case ReadStatus::Ok:
        return S_OK;
    case ReadStatus::NoHeader:
        switch (verdict) {
        case HeaderVerdict::WrongVersion:
            return WINCODEC_ERR_UNSUPPORTEDVERSION;
        case HeaderVerdict::WrongDepth:
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        case HeaderVerdict::ZeroWidth:
        case HeaderVerdict::ZeroHeight:
            return WINCODEC_ERR_BADHEADER;
        default:
            return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
        }
    case ReadStatus::TooLarge:
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    case ReadStatus::Truncated:
        return WINCODEC_ERR_BADIMAGE;
    case ReadStatus::ReadFailed:
        return WINCODEC_ERR_STREAMREAD;
    case ReadStatus::BadRectangle:
    case ReadStatus::StrideTooSmall:
        return E_INVALIDARG;
    case ReadStatus::BufferTooSmall:
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    return E_UNEXPECTED;
}

// The lock that serialises everything done with one decoder's stream.
class StreamLock {
public:
    explicit StreamLock(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockExclusive(lock_); }
    ~StreamLock() { ReleaseSRWLockExclusive(lock_); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    SRWLOCK* lock_;
};

class Decoder;

// The one frame. It keeps its decoder, and so the stream, alive.
class Frame final : public IWICBitmapFrameDecode {
public:
    Frame(Decoder* decoder, const OpenedPicture& picture);
    ~Frame();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        return Answer<IWICBitmapFrameDecode>(
            this, iid == IID_IUnknown || iid == IID_IWICBitmapSource || iid == IID_IWICBitmapFrameDecode, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return references_.Drop(this); }

    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override
    {
        if (width == nullptr || height == nullptr) {
            return E_INVALIDARG;
        }
        *width = picture_.width;
        *height = picture_.height;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override
    {
        if (format == nullptr) {
            return E_INVALIDARG;
        }
        // The rows' own layout: five bits of red at the top of a 16-bit word
        // stored low byte first, six of green, five of blue at the bottom.
        *format = GUID_WICPixelFormat16bppBGR565;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override
    {
        if (dpiX == nullptr || dpiY == nullptr) {
            return E_INVALIDARG;
        }
        // The file says nothing about its density; 96 is the screen's.
        *dpiX = 96.0;
        *dpiY = 96.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize,
                                         BYTE* buffer) override;
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override
    {
        if (reader != nullptr) {
            *reader = nullptr;
        }
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override
    {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override
    {
        if (thumbnail != nullptr) {
            *thumbnail = nullptr;
        }
        return WINCODEC_ERR_CODECNOTHUMBNAIL;
    }

private:
    References references_;
    Decoder* decoder_;
    const OpenedPicture picture_;
};

class Decoder final : public IWICBitmapDecoder {
public:
    Decoder() { ObjectCreated(); }
    ~Decoder()
    {
        if (stream_ != nullptr) {
            stream_->Release();
        }
        ObjectDestroyed();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        return Answer<IWICBitmapDecoder>(this, iid == IID_IUnknown || iid == IID_IWICBitmapDecoder, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return references_.Drop(this); }

    HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override
    {
        if (stream == nullptr || capability == nullptr) {
            return E_INVALIDARG;
        }
        *capability = 0;
        // The stream goes back where the caller had it.
        LARGE_INTEGER zero{};
        ULARGE_INTEGER position;
        HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &position);
        if (FAILED(hr)) {
            return hr;
        }
        StreamSource source(stream);
        OpenedPicture picture;
        ReadStatus status = OpenPicture(source, &picture);
        LARGE_INTEGER back;
        back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
        hr = stream->Seek(back, STREAM_SEEK_SET, nullptr);
        if (status == ReadStatus::ReadFailed) {
            return ResultOf(status, picture.verdict);
        }
        if (FAILED(hr)) {
            return hr;
        }
        if (status == ReadStatus::Ok) {
            *capability = WICBitmapDecoderCapabilitySameEncoder | WICBitmapDecoderCapabilityCanDecodeAllImages;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override
    {
        if (stream == nullptr) {
            return E_INVALIDARG;
        }
        StreamLock hold(&lock_);
        if (stream_ != nullptr) {
            return WINCODEC_ERR_WRONGSTATE;
        }
        StreamSource source(stream);
        ReadStatus status = OpenPicture(source, &picture_);
        if (status != ReadStatus::Ok) {
            return ResultOf(status, picture_.verdict);
        }
        stream->AddRef();
        stream_ = stream;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override
    {
        if (format == nullptr) {
            return E_INVALIDARG;
        }
        *format = kQg3ContainerFormat;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override
    {
        if (info == nullptr) {
            return E_INVALIDARG;
        }
        *info = nullptr;
        // What the registry says of this decoder, read by the system's own
        // component information.
        IWICImagingFactory* factory = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) {
            return hr;
        }
        IWICComponentInfo* component = nullptr;
        hr = factory->CreateComponentInfo(kDecoderClsid, &component);
        factory->Release();
        if (FAILED(hr)) {
            return hr;
        }
        hr = component->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(info));
        component->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override
    {
        if (reader != nullptr) {
            *reader = nullptr;
        }
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override
    {
        if (preview != nullptr) {
            *preview = nullptr;
        }
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT*) override
    {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override
    {
        if (thumbnail != nullptr) {
            *thumbnail = nullptr;
        }
        return WINCODEC_ERR_CODECNOTHUMBNAIL;
    }

    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override
    {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        StreamLock hold(&lock_);
        if (stream_ == nullptr) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        *count = 1;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override
    {
        if (frame == nullptr) {
            return E_INVALIDARG;
        }
        *frame = nullptr;
        StreamLock hold(&lock_);
        if (stream_ == nullptr) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        if (index != 0) {
            return WINCODEC_ERR_FRAMEMISSING;
        }
        *frame = NewObject<Frame>(this, picture_);
        return *frame != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    // For the frame: the rows of `rect`, read under the lock.
    HRESULT CopyRows(const OpenedPicture& picture, const PixelRect* rect, UINT stride,
                     UINT bufferSize, BYTE* buffer)
    {
        StreamLock hold(&lock_);
        StreamSource source(stream_);
        return ResultOf(CopyRect(source, picture, rect, stride, bufferSize, buffer), picture.verdict);
    }

private:
    References references_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    IStream* stream_ = nullptr; // set once, by a successful Initialize
    OpenedPicture picture_{};
};

Frame::Frame(Decoder* decoder, const OpenedPicture& picture) : decoder_(decoder), picture_(picture)
{
    decoder_->AddRef();
    ObjectCreated();
}

Frame::~Frame()
{
    decoder_->Release();
    ObjectDestroyed();
}

HRESULT Frame::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer)
{
    if (buffer == nullptr) {
        return E_INVALIDARG;
    }
    if (rect == nullptr) {
        return decoder_->CopyRows(picture_, nullptr, stride, bufferSize, buffer);
    }
    const PixelRect asked{rect->X, rect->Y, rect->Width, rect->Height};
    return decoder_->CopyRows(picture_, &asked, stride, bufferSize, buffer);
}

} // namespace

HRESULT CreateDecoder(REFIID iid, void** out)
{
    Decoder* decoder = NewObject<Decoder>();
    if (decoder == nullptr) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = decoder->QueryInterface(iid, out);
    decoder->Release();
    return hr;
}
