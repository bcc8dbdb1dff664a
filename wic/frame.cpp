/*
 * Serves the decoder's single frame: size, pixel format and resolution come from the frame's own
 * copy of the opened picture, with no stream access. Pixel requests turn the caller's WICRect into
 * a PixelRect and go back through Decoder::CopyRows, which takes the decoder's lock and reads the
 * shared stream. The frame holds a reference on its decoder from construction to destruction, so
 * the decoder and its stream outlive every frame.
 */
#include "wic/frame.h"

#include "wic/decoder.h"

Frame::Frame(Decoder* decoder, const OpenedPicture& picture) : decoder_(decoder), picture_(picture)
{
    // Taken before the frame counts as live, and kept until the destructor.
    decoder_->AddRef();
    ObjectCreated();
}

Frame::~Frame()
{
    // This may be the decoder's last reference, which frees the decoder and releases its stream.
    decoder_->Release();
    ObjectDestroyed();
}

HRESULT Frame::QueryInterface(REFIID iid, void** out)
{
    // IWICBitmapFrameDecode derives from IWICBitmapSource, so the same pointer answers all three
    // interfaces.
    return Answer<IWICBitmapFrameDecode>(
        this, iid == IID_IUnknown || iid == IID_IWICBitmapSource || iid == IID_IWICBitmapFrameDecode, out);
}

HRESULT Frame::GetSize(UINT* width, UINT* height)
{
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    *width = picture_.width;
    *height = picture_.height;
    return S_OK;
}

HRESULT Frame::GetPixelFormat(WICPixelFormatGUID* format)
{
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    // The rows' own layout: five bits of red at the top of a 16-bit word
    // stored low byte first, six of green, five of blue at the bottom.
    *format = GUID_WICPixelFormat16bppBGR565;
    return S_OK;
}

HRESULT Frame::GetResolution(double* dpiX, double* dpiY)
{
    if (dpiX == nullptr || dpiY == nullptr) {
        return E_INVALIDARG;
    }
    // The file says nothing about its density; 96 is the screen's.
    *dpiX = 96.0;
    *dpiY = 96.0;
    return S_OK;
}

HRESULT Frame::CopyPalette(IWICPalette*)
{
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
}

HRESULT Frame::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer)
{
    // Checked even for an empty rectangle, which CopyRect would accept without touching the
    // buffer.
    if (buffer == nullptr) {
        return E_INVALIDARG;
    }
    // A null rectangle asks for the whole picture.
    if (rect == nullptr) {
        return decoder_->CopyRows(picture_, nullptr, stride, bufferSize, buffer);
    }
    // The fields are copied as signed values without any test; a negative or out-of-range field
    // comes back from CopyRect as BadRectangle, which becomes E_INVALIDARG.
    const PixelRect asked{rect->X, rect->Y, rect->Width, rect->Height};
    return decoder_->CopyRows(picture_, &asked, stride, bufferSize, buffer);
}

HRESULT Frame::GetMetadataQueryReader(IWICMetadataQueryReader** reader)
{
    if (reader != nullptr) {
        *reader = nullptr;
    }
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT Frame::GetColorContexts(UINT, IWICColorContext**, UINT* count)
{
    // Only the count is written, as zero, so a caller may pass a null array.
    if (count == nullptr) {
        return E_INVALIDARG;
    }
    *count = 0;
    return S_OK;
}

HRESULT Frame::GetThumbnail(IWICBitmapSource** thumbnail)
{
    if (thumbnail != nullptr) {
        *thumbnail = nullptr;
    }
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
}
