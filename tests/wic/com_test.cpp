// The COM rules the decoder's objects keep: interfaces and identity,
// reference counts, the class factory, and when the DLL may go.
#include "tests/kit/qg3_files.h"
#include "tests/wic/wic_suite.h"

namespace {

// The IUnknown a QueryInterface through `object` gives, released again:
// only its address matters.
IUnknown* IdentityOf(IUnknown* object)
{
    IUnknown* identity = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // QueryInterface added a reference, so it is dropped here at once and the object's count stays
    // where the caller left it; the pointer returned is only compared and never used again.
    if (identity != nullptr) {
        identity->Release();
    }
    return identity;
}

// What every object owes: one identity whichever interface is asked
// through, E_NOINTERFACE with a cleared pointer for what it lacks, and
// E_POINTER with nowhere to put the answer.
void ExpectComRules(IUnknown* object, std::initializer_list<IID> has, const char* what)
{
    // The identity is taken once and every interface asked for below must lead back to this same
    // IUnknown address.
    IUnknown* identity = IdentityOf(object);
    for (const IID& iid : has) {
        IUnknown* through = nullptr;
        ASSERT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&through)), S_OK) << what;
        EXPECT_EQ(IdentityOf(through), identity) << what << ": another identity";
        // This drops the reference the successful QueryInterface added, so the object's count is
        // back to where it was before the loop.
        through->Release();
    }
    // The same list of interfaces is refused by the decoder, the frame and the class factory
    // alike.
    for (const IID& iid : {IID_IWICBitmapEncoder, IID_IWICBitmapFrameEncode, IID_IStream, IID_IMarshal}) {
        // The out pointer starts as a nonzero dummy, so a refused QueryInterface is seen to clear
        // it rather than leave it as it was.
        void* out = reinterpret_cast<void*>(std::uintptr_t{0x5EED});
        EXPECT_EQ(object->QueryInterface(iid, &out), E_NOINTERFACE) << what;
        EXPECT_EQ(out, nullptr) << what << ": the pointer was not cleared";
    }
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER) << what;
}

TEST(Com, DecoderAndFrameKeepTheRules)
{
    ComPtr<IWICBitmapDecoder> decoder;
    // Qg3Picture(4, 3) gives 16 header bytes and then 24 pixel bytes, 4 pixels of 2 bytes in each
    // of 3 rows.
    ASSERT_EQ(DecoderFromBytes(Qg3Picture(4, 3), &decoder), S_OK);
    ExpectComRules(decoder.Get(), {IID_IUnknown, IID_IWICBitmapDecoder}, "decoder");
    ComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
    ExpectComRules(frame.Get(), {IID_IUnknown, IID_IWICBitmapSource, IID_IWICBitmapFrameDecode}, "frame");
}

TEST(Com, TheFrameOutlivesItsDecoderAndEveryCountReachesZero)
{
    const Bytes qg3 = Qg3Picture(4, 3);
    // Detach takes the decoder out of its ComPtr, so the test holds one raw reference and counts
    // every AddRef and Release itself.
    IWICBitmapDecoder* decoder = OurDecoder().Detach();
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(decoder->Initialize(MemoryStream(qg3).Get(), WICDecodeMetadataCacheOnDemand), S_OK);
    IWICBitmapFrameDecode* frame = nullptr;
    ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
    // AddRef returns the new count: 1 from Detach, 1 held by the frame GetFrame made, and 1 from
    // this call make 3.
    EXPECT_EQ(decoder->AddRef(), 3u) << "the caller's two and the frame's";
    EXPECT_EQ(decoder->Release(), 2u);
    EXPECT_EQ(decoder->Release(), 1u) << "the frame still holds its decoder";
    Bytes pixels(24);
    // Stride 8 is 4 pixels of 2 bytes and 24 is 8 bytes times 3 rows; the copy still works after
    // the caller has let go of the decoder.
    EXPECT_EQ(frame->CopyPixels(nullptr, 8, 24, pixels.data()), S_OK);
    EXPECT_EQ(pixels, Bytes(qg3.begin() + 16, qg3.end()));
    EXPECT_EQ(Dll().canUnloadNow(), S_FALSE) << "a frame is alive";
    // The frame's last release also drops the last reference on its decoder, so no object of the
    // module is left.
    EXPECT_EQ(frame->Release(), 0u);
    EXPECT_EQ(Dll().canUnloadNow(), S_OK);
}

TEST(Com, TheClassFactory)
{
    void* out = reinterpret_cast<void*>(std::uintptr_t{0x5EED});
    // A class the DLL does not serve is refused, and the dummy out pointer is cleared.
    EXPECT_EQ(Dll().getClassObject(CLSID_WICImagingFactory, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Dll().getClassObject(kDecoderClass, IID_IClassFactory, nullptr), E_POINTER);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(Dll().getClassObject(kDecoderClass, IID_PPV_ARGS(&factory)), S_OK);
    EXPECT_EQ(Dll().canUnloadNow(), S_FALSE) << "the factory is held";
    ExpectComRules(factory.Get(), {IID_IUnknown, IID_IClassFactory}, "class factory");

    // The factory itself stands in as an outer object: any non-null outer asks for aggregation,
    // which is refused with the out pointer cleared.
    IUnknown* outer = factory.Get();
    out = reinterpret_cast<void*>(std::uintptr_t{0x5EED});
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    // The factory makes only decoders, so an encoder interface is refused.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IWICBitmapEncoder, &out), E_NOINTERFACE);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IWICBitmapDecoder, nullptr), E_POINTER);
    ComPtr<IWICBitmapDecoder> decoder;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&decoder)), S_OK);
    // Reset returns the count left after its release, and 0 shows that the factory kept no
    // reference to the decoder it made.
    EXPECT_EQ(decoder.Reset(), 0u);

    // The lock outlives the factory object that took it and is released through a second factory,
    // so it belongs to the module and not to one factory.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(Dll().canUnloadNow(), S_FALSE) << "the server is locked";
    ASSERT_EQ(Dll().getClassObject(kDecoderClass, IID_PPV_ARGS(&factory)), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(Dll().canUnloadNow(), S_OK);
}

TEST(Com, NullOutPointersAreRefused)
{
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(DecoderFromBytes(Qg3Picture(4, 3), &decoder), S_OK);
    ComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
    UINT n = 0;
    double d = 0;
    // For these methods a null out pointer is E_INVALIDARG, not the E_POINTER that QueryInterface
    // gives.
    EXPECT_EQ(decoder->GetContainerFormat(nullptr), E_INVALIDARG);
    EXPECT_EQ(decoder->GetFrameCount(nullptr), E_INVALIDARG);
    EXPECT_EQ(decoder->GetFrame(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(decoder->GetDecoderInfo(nullptr), E_INVALIDARG);
    EXPECT_EQ(decoder->QueryCapability(nullptr, reinterpret_cast<DWORD*>(&n)), E_INVALIDARG);
    EXPECT_EQ(decoder->Initialize(nullptr, WICDecodeMetadataCacheOnDemand), E_INVALIDARG);
    // GetSize refuses when either one of its two out pointers is null, not only when both are.
    EXPECT_EQ(frame->GetSize(&n, nullptr), E_INVALIDARG);
    EXPECT_EQ(frame->GetSize(nullptr, &n), E_INVALIDARG);
    EXPECT_EQ(frame->GetPixelFormat(nullptr), E_INVALIDARG);
    EXPECT_EQ(frame->GetResolution(&d, nullptr), E_INVALIDARG);
    EXPECT_EQ(frame->GetColorContexts(0, nullptr, nullptr), E_INVALIDARG);
}

} // namespace
