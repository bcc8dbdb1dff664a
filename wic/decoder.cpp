/*
 * Implements the system's image decoder for QG3 pictures read from the caller's IStream.
 * Initialize reads and judges the header once through StreamSource and OpenPicture, then keeps the
 * resulting OpenedPicture and a reference to the stream. GetFrame hands out a Frame holding a copy
 * of that picture, and the frame's CopyPixels comes back through CopyRows to read rows from the
 * same stream. Each use of the kept stream happens under lock_, and every ReadStatus becomes an
 * HRESULT through ResultOf. QueryCapability probes a stream it does not keep and puts the stream's
 * position back afterwards.
 */
#include "wic/decoder.h"

#include "wic/frame.h"
#include "wic/ids.h"

namespace {

// The caller's stream read at given offsets. Every read seeks first, so the
// decoder never depends on where anyone else left the stream; the caller
// holds the decoder's lock for the pair.
class StreamSource final : public ByteSource {
public:
    // Holds no reference of its own; the stream must outlive this object, which lives only for one
    // call.
    explicit StreamSource(IStream* stream) : stream_(stream) {}

    bool Length(std::uint64_t* length) override
    {
        LARGE_INTEGER zero{};
        ULARGE_INTEGER end;
        // Seeking to the end learns the length but leaves the position there; that is harmless
        // because ReadAt seeks before every read.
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
        // The offset's cast is to a signed 64-bit value, as Seek takes it.
        if (FAILED(stream_->Seek(at, STREAM_SEEK_SET, nullptr))) {
            return false;
        }
        // A stream may hand over fewer bytes than asked without being at its
        // end; only a read that brings nothing ends the loop.
        auto* to = static_cast<unsigned char*>(destination);
        while (count > 0) {
            ULONG got = 0;
            // A count larger than asked would run the pointer past the destination, so it fails
            // the read just as an error or an empty read does.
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
    // For NoHeader, the header verdict picks the code; a verdict of TooShort or a wrong magic
    // falls to the default and means "not this format".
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
    // Reached only for a value outside the enumeration.
    return E_UNEXPECTED;
}

// The lock that serialises everything done with one decoder's stream.
class StreamLock {
public:
    // Acquired in the constructor and released in the destructor, so every return path of a locked
    // method unlocks; copying is deleted so that no lock is released twice.
    explicit StreamLock(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockExclusive(lock_); }
    ~StreamLock() { ReleaseSRWLockExclusive(lock_); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    SRWLOCK* lock_;
};

} // namespace

HRESULT CreateDecoder(REFIID iid, void** out)
{
    // NewObject returns a null pointer, not an exception, when the heap is out of memory.
    Decoder* decoder = NewObject<Decoder>();
    if (decoder == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The new object starts with one reference; a successful QueryInterface adds the caller's, so
    // the count goes from 1 to 2.
    HRESULT hr = decoder->QueryInterface(iid, out);
    // Dropping the creator's reference leaves 1 for the caller on success, or reaches 0 and frees
    // the decoder when the interface was refused.
    decoder->Release();
    return hr;
}

Decoder::Decoder()
{
    ObjectCreated();
}

Decoder::~Decoder()
{
    // This reference was taken by a successful Initialize; a decoder never initialised has none to
    // drop.
    if (stream_ != nullptr) {
        stream_->Release();
    }
    ObjectDestroyed();
}

HRESULT Decoder::QueryInterface(REFIID iid, void** out)
{
    return Answer<IWICBitmapDecoder>(this, iid == IID_IUnknown || iid == IID_IWICBitmapDecoder, out);
}

HRESULT Decoder::QueryCapability(IStream* stream, DWORD* capability)
{
    if (stream == nullptr || capability == nullptr) {
        return E_INVALIDARG;
    }
    *capability = 0;
    // The stream goes back where the caller had it.
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position;
    // Needs no lock_: the probed stream is the caller's argument, not stream_.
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
    // A read failure is reported ahead of a failed restoring seek; any other status that is not Ok
    // still answers S_OK with no capabilities.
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

HRESULT Decoder::Initialize(IStream* stream, WICDecodeOptions)
{
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    // Held across the whole open, so two concurrent Initialize calls cannot both see stream_ as
    // null and both keep a stream.
    StreamLock hold(&lock_);
    if (stream_ != nullptr) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    StreamSource source(stream);
    // picture_ is written even when the open fails, but stream_ stays null, so the decoder stays
    // uninitialised and a later Initialize may try again.
    ReadStatus status = OpenPicture(source, &picture_);
    if (status != ReadStatus::Ok) {
        return ResultOf(status, picture_.verdict);
    }
    // The reference is taken only after the picture opened, so a failed Initialize holds nothing.
    stream->AddRef();
    stream_ = stream;
    return S_OK;
}

HRESULT Decoder::GetContainerFormat(GUID* format)
{
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    *format = kQg3ContainerFormat;
    return S_OK;
}

HRESULT Decoder::GetDecoderInfo(IWICBitmapDecoderInfo** info)
{
    if (info == nullptr) {
        return E_INVALIDARG;
    }
    *info = nullptr;
    // What the registry says of this decoder, read by the system's own
    // component information.
    IWICImagingFactory* factory = nullptr;
    // Needs COM initialised on the calling thread, as every CoCreateInstance does.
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
    // The factory is already released; the component info stands on its own, and the answer
    // reaches the caller through `info`.
    hr = component->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(info));
    component->Release();
    return hr;
}

HRESULT Decoder::CopyPalette(IWICPalette*)
{
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
}

HRESULT Decoder::GetMetadataQueryReader(IWICMetadataQueryReader** reader)
{
    if (reader != nullptr) {
        *reader = nullptr;
    }
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT Decoder::GetPreview(IWICBitmapSource** preview)
{
    if (preview != nullptr) {
        *preview = nullptr;
    }
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT Decoder::GetColorContexts(UINT, IWICColorContext**, UINT*)
{
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT Decoder::GetThumbnail(IWICBitmapSource** thumbnail)
{
    if (thumbnail != nullptr) {
        *thumbnail = nullptr;
    }
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
}

HRESULT Decoder::GetFrameCount(UINT* count)
{
    if (count == nullptr) {
        return E_INVALIDARG;
    }
    // stream_ is read under the lock because Initialize writes it under the lock.
    StreamLock hold(&lock_);
    if (stream_ == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    *count = 1;
    return S_OK;
}

HRESULT Decoder::GetFrame(UINT index, IWICBitmapFrameDecode** frame)
{
    if (frame == nullptr) {
        return E_INVALIDARG;
    }
    *frame = nullptr;
    StreamLock hold(&lock_);
    if (stream_ == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    // Index 0 is the only frame there is.
    if (index != 0) {
        return WINCODEC_ERR_FRAMEMISSING;
    }
    *frame = NewObject<Frame>(this, picture_);
    return *frame != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT Decoder::CopyRows(const OpenedPicture& picture, const PixelRect* rect, UINT stride,
                          UINT bufferSize, BYTE* buffer)
{
    // Held for the whole copy, so the seeks and reads of one frame's copy cannot interleave with
    // another call on the same stream; stream_ is set here, because frames come only from an
    // initialised decoder.
    StreamLock hold(&lock_);
    StreamSource source(stream_);
    // CopyRect never answers NoHeader, so the verdict passed along is never consulted here.
    return ResultOf(CopyRect(source, picture, rect, stride, bufferSize, buffer), picture.verdict);
}
