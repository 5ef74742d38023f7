/*
 * Declares the vtable layouts that the program calls through, along with the codes and identifiers
 * it passes to them, and holds no state of its own. A factory comes from the one exported entry
 * point; from it come the codec, the pipeline iterators and the clip geometry. The codec opens
 * clips, a clip's read job hands a frame to the registered callback's ReadComplete, and that
 * frame's decode-and-process job hands a processed image to ProcessComplete. Clip and frame
 * processing attributes are cloned from the clip and the frame, then passed to the jobs that
 * decode, process, trim or fill manual decoder state.
 */
#pragma once
// The part of the Blackmagic RAW SDK that we call, declared by us. The vtables follow the order
// of the vendor's Linux library (SDK 5), and strings and variants use its Linux forms (UTF-8
// `const char*`, the Variant record of core/qvComTypes.h), so the vendor's libBlackmagicRawAPI.so
// works when a user installs it. The stand-in library of the tests implements the same layout.
//
// Reference counting: every interface out-pointer carries one reference for the caller. Strings
// handed out by the library stay owned by the object that gave them.

#include <cstdint>

#include "core/qvComTypes.h"

// ---- COM basics, as the Linux library defines them ----

// An interface identifier, passed by value.
struct REFIID {
    // Sixteen raw bytes with no byte-order handling; two identifiers are compared only byte for
    // byte.
    unsigned char bytes[16];
};

// Returns false at the first byte that differs and true only when all 16 bytes match.
inline bool operator==(const REFIID& left, const REFIID& right) {
    for (int i = 0; i < 16; ++i)
        if (left.bytes[i] != right.bytes[i]) return false;
    return true;
}

using ULONG = unsigned long;
using LPVOID = void*;

// Result codes of the Linux library (they differ from the Windows values).
inline constexpr HRESULT S_OK = 0x00000000;
inline constexpr HRESULT S_FALSE = 0x00000001;
// Each error code is written as an unsigned literal and cast, so the constant keeps exactly the
// bit pattern shown.
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80000001u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x80000002u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80000003u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80000005u);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80000006u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80000007u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80000008u);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80000009u);

// Declares no virtual destructor, and every interface below makes its own destructor protected, so
// an object's life ends through Release, not delete.
class IUnknown {
public:
    // On success, writes an interface pointer for iid that carries one reference for the caller.
    virtual HRESULT QueryInterface(REFIID iid, LPVOID* object) = 0;
    virtual ULONG AddRef() = 0;
    // Gives up one reference taken by AddRef or by an out-pointer.
    virtual ULONG Release() = 0;
};

// ---- Four-character codes ----

// The 32-bit value whose bytes, read from the most significant one, spell the code.
constexpr std::uint32_t brawFourCC(const char (&code)[5]) {
    // Each char goes through unsigned char first, so a byte above 0x7F does not sign-extend into
    // the higher bits. For example, "wbtn" gives 0x77 << 24 | 0x62 << 16 | 0x74 << 8 | 0x6E =
    // 0x7762746E. The parameter type requires a literal of exactly four characters, and the
    // terminator code[4] is ignored.
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

using BlackmagicRawVariantType = std::uint32_t;
using BlackmagicRawResourceType = std::uint32_t;
using BlackmagicRawResourceFormat = std::uint32_t;
using BlackmagicRawResourceUsage = std::uint32_t;
using BlackmagicRawPipeline = std::uint32_t;
using BlackmagicRawInstructionSet = std::uint32_t;
using BlackmagicRawAudioFormat = std::uint32_t;
using BlackmagicRawResolutionScale = std::uint32_t;
using BlackmagicRawClipProcessingAttribute = std::uint32_t;
using BlackmagicRawFrameProcessingAttribute = std::uint32_t;
using BlackmagicRawImmersiveAttribute = std::uint32_t;
using BlackmagicRawInterop = std::uint32_t;
using BlackmagicRawAnamorphicRatio = std::uint32_t;
using BlackmagicRawRotation = std::uint32_t;
using BlackmagicRawFlip = std::uint32_t;
using BlackmagicRawSizeLimit = std::uint32_t;
using BlackmagicRawImmersiveVideoTrack = std::uint32_t;

// All the code types above are plain std::uint32_t aliases, so the compiler accepts any one of
// them where another is expected.
inline constexpr BlackmagicRawPipeline blackmagicRawPipelineCPU = brawFourCC("cpub");
inline constexpr BlackmagicRawPipeline blackmagicRawPipelineCUDA = brawFourCC("cuda");
inline constexpr BlackmagicRawPipeline blackmagicRawPipelineMetal = brawFourCC("metl");
inline constexpr BlackmagicRawPipeline blackmagicRawPipelineOpenCL = brawFourCC("opcl");

// The CPU buffer type and the CPU pipeline are both built from "cpub", so they have equal values
// even though they belong to different aliases.
inline constexpr BlackmagicRawResourceType blackmagicRawResourceTypeBufferCPU = brawFourCC("cpub");
inline constexpr BlackmagicRawResourceType blackmagicRawResourceTypeBufferMetal = brawFourCC("metb");
inline constexpr BlackmagicRawResourceType blackmagicRawResourceTypeBufferCUDA = brawFourCC("cudb");
inline constexpr BlackmagicRawResourceType blackmagicRawResourceTypeBufferOpenCL = brawFourCC("oclb");

// The only resource usage declared here, for buffers that the CPU both reads and writes.
inline constexpr BlackmagicRawResourceUsage blackmagicRawResourceUsageReadCPUWriteCPU = brawFourCC("rcwc");

// Formats that can be passed to IBlackmagicRawFrame::SetResourceFormat, or compared with what a
// processed image reports.
inline constexpr BlackmagicRawResourceFormat blackmagicRawResourceFormatRGBAU8 = brawFourCC("rgba");
inline constexpr BlackmagicRawResourceFormat blackmagicRawResourceFormatRGBF32 = brawFourCC("f32s");

inline constexpr BlackmagicRawInterop blackmagicRawInteropNone = brawFourCC("none");
inline constexpr BlackmagicRawInterop blackmagicRawInteropOpenGL = brawFourCC("opgl");

inline constexpr BlackmagicRawInstructionSet blackmagicRawInstructionSetSSE41 = brawFourCC("se41");
inline constexpr BlackmagicRawInstructionSet blackmagicRawInstructionSetAVX = brawFourCC("avx_");
inline constexpr BlackmagicRawInstructionSet blackmagicRawInstructionSetAVX2 = brawFourCC("avx2");

// Values for IBlackmagicRawFrame::SetResolutionScale and the scale queries of
// IBlackmagicRawClipResolutions.
inline constexpr BlackmagicRawResolutionScale blackmagicRawResolutionScaleFull = brawFourCC("full");
inline constexpr BlackmagicRawResolutionScale blackmagicRawResolutionScaleHalf = brawFourCC("half");
inline constexpr BlackmagicRawResolutionScale blackmagicRawResolutionScaleQuarter = brawFourCC("qrtr");
inline constexpr BlackmagicRawResolutionScale blackmagicRawResolutionScaleEighth = brawFourCC("eith");

// Typed only as std::uint32_t, not as any of the aliases above.
inline constexpr std::uint32_t blackmagicRawGeometryFromMetadata = brawFourCC("meta");
inline constexpr std::uint32_t blackmagicRawGeometryDisabled = brawFourCC("dsbl");

// The only audio format declared, for comparing with IBlackmagicRawClipAudio::GetAudioFormat.
inline constexpr BlackmagicRawAudioFormat blackmagicRawAudioFormatPCMLittleEndian = brawFourCC("pcml");

// ---- Interface identifiers ----

#define WF_BRAW_IID(name, ...) inline constexpr REFIID IID_##name = {{__VA_ARGS__}}

// clang-format off
WF_BRAW_IID(IBlackmagicRaw,                          0x55,0x8A,0xBA,0x39,0xB3,0x44,0x4E,0x9B,0xA4,0x84,0x11,0x6C,0xF2,0xA4,0xB5,0xC6);
// Each line expands to an inline constexpr REFIID named IID_ followed by the interface name, with
// the listed bytes in order.
WF_BRAW_IID(IBlackmagicRawFactory,                   0x78,0xDE,0xEB,0x84,0x98,0xC9,0x43,0x4A,0xB7,0xE5,0x7A,0xAC,0xC2,0x98,0x83,0x99);
WF_BRAW_IID(IBlackmagicRawPipelineIterator,          0x05,0x1E,0xD7,0x92,0x3D,0x9D,0x4E,0xD0,0xBB,0x1F,0x38,0x73,0xE0,0x87,0x73,0xCB);
WF_BRAW_IID(IBlackmagicRawPipelineDeviceIterator,    0x32,0xD3,0x38,0x5F,0x06,0xEE,0x42,0x60,0x82,0xEB,0x2B,0xAB,0xFF,0xFA,0xCE,0xD8);
WF_BRAW_IID(IBlackmagicRawPipelineDevice,            0x5C,0x7B,0x0A,0x9B,0xCF,0x2C,0x4A,0xB3,0x84,0xC1,0xE1,0xC7,0x90,0x23,0x60,0xC8);
WF_BRAW_IID(IBlackmagicRawToneCurve,                 0x7E,0x40,0xC1,0x3D,0x35,0x75,0x46,0xB5,0xB2,0xB7,0x85,0xDA,0xE1,0xEE,0xFD,0x77);
WF_BRAW_IID(IBlackmagicRawConfiguration,             0x26,0x7E,0x98,0x66,0xFB,0x40,0x4B,0xFB,0x8B,0xF8,0x96,0xEA,0x3F,0x7D,0xA3,0x6E);
WF_BRAW_IID(IBlackmagicRawConfigurationEx,           0xAC,0xE9,0x07,0x8F,0xAB,0xA0,0x4B,0x26,0xA9,0x54,0xED,0xA1,0x08,0xDA,0xDA,0x5A);
WF_BRAW_IID(IBlackmagicRawClipGeometry,              0x22,0x71,0x71,0x96,0x36,0xAE,0x4B,0x8A,0xB5,0xCC,0x24,0x29,0x2F,0x96,0x60,0xF0);
WF_BRAW_IID(IBlackmagicRawResourceManager,           0x3C,0x5C,0x3C,0x4A,0x81,0x2C,0x4A,0xF0,0x99,0xF0,0x06,0xC6,0xE1,0x97,0xC1,0x89);
WF_BRAW_IID(IBlackmagicRawMetadataIterator,          0xF8,0x5A,0xE7,0x8D,0x5D,0xC2,0x40,0xBC,0x8C,0x1D,0xD0,0xD8,0x05,0x52,0x3A,0xDA);
WF_BRAW_IID(IBlackmagicRawClipProcessingAttributes,  0x1F,0x53,0xC8,0xAE,0x22,0x95,0x4C,0x8E,0xB1,0x7F,0x59,0x31,0xF4,0xF1,0x46,0xAC);
WF_BRAW_IID(IBlackmagicRawFrameProcessingAttributes, 0x5F,0x7C,0x5C,0x0F,0x71,0x38,0x44,0x5A,0x9D,0x0D,0x61,0x11,0xB6,0x40,0x9D,0x17);
WF_BRAW_IID(IBlackmagicRawPost3DLUT,                 0x86,0x05,0x2B,0xC4,0x02,0x31,0x48,0xC6,0xB3,0xC8,0xC7,0x71,0x11,0x2A,0xAD,0x68);
WF_BRAW_IID(IBlackmagicRawProcessedImage,            0xD8,0x7A,0x0F,0x72,0xA8,0x83,0x42,0xBB,0x84,0x88,0x00,0x89,0x41,0x1C,0x50,0x35);
WF_BRAW_IID(IBlackmagicRawJob,                       0x34,0xC0,0x5A,0xCF,0x71,0x18,0x45,0xEA,0x8B,0x71,0x88,0x7E,0x05,0x15,0x39,0x5D);
WF_BRAW_IID(IBlackmagicRawCallback,                  0xE9,0xF9,0x8F,0xAC,0x33,0xDB,0x4A,0x65,0xBB,0x94,0x8A,0x82,0xB0,0x27,0xAE,0xD0);
WF_BRAW_IID(IBlackmagicRawClipAudio,                 0x76,0xD4,0xAC,0xED,0xE0,0xD6,0x45,0xBB,0xB5,0x47,0x56,0xB7,0x43,0x5B,0x2A,0x1D);
WF_BRAW_IID(IBlackmagicRawFrame,                     0xA5,0x00,0xB2,0x53,0x18,0x08,0x4E,0xF2,0x86,0x92,0xD2,0x3C,0x69,0x24,0x04,0xEA);
WF_BRAW_IID(IBlackmagicRawFrameEx,                   0xF8,0xC6,0xC3,0x74,0xD7,0xFB,0x4B,0xD3,0xAD,0x0B,0xC5,0x33,0x46,0x4F,0xF4,0x50);
WF_BRAW_IID(IBlackmagicRawManualDecoderFlow1,        0x27,0x88,0x15,0xA6,0xA3,0xC1,0x47,0xC7,0xA0,0xA6,0x67,0x54,0xDE,0xAE,0x5E,0x7A);
WF_BRAW_IID(IBlackmagicRawManualDecoderFlow2,        0xDB,0xEC,0x4C,0x39,0xB4,0xC2,0x4A,0x65,0xAA,0x8C,0x2B,0x3C,0x7F,0x47,0x77,0xE3);
WF_BRAW_IID(IBlackmagicRawClip,                      0xA2,0x91,0x02,0x03,0x78,0x7B,0x4B,0xF2,0xA3,0x74,0xB1,0xA4,0x59,0xE2,0xD3,0x51);
WF_BRAW_IID(IBlackmagicRawClipEx,                    0xD2,0x60,0xC7,0xD0,0x93,0xBD,0x4D,0x68,0xB6,0x00,0x93,0xB4,0xCA,0xB7,0xF8,0x70);
WF_BRAW_IID(IBlackmagicRawClipImmersiveVideo,        0x47,0xD2,0x87,0xA7,0x91,0x48,0x46,0x59,0xBF,0xCF,0xC7,0x67,0xA0,0x89,0xA2,0x00);
WF_BRAW_IID(IBlackmagicRawClipResolutions,           0xC6,0x3C,0x29,0x0F,0x52,0x5B,0x4E,0xBE,0xAB,0x56,0x87,0xB0,0x10,0xCA,0xCE,0x19);
// clang-format on

#undef WF_BRAW_IID

// These declarations let the interfaces below name each other before they are defined; for
// example, IBlackmagicRaw::OpenClip writes an IBlackmagicRawClip pointer.
class IBlackmagicRaw;
class IBlackmagicRawFactory;
class IBlackmagicRawPipelineIterator;
class IBlackmagicRawPipelineDeviceIterator;
// Reached through IBlackmagicRawPipelineDevice::GetOpenGLInteropHelper.
class IBlackmagicRawOpenGLInteropHelper;
class IBlackmagicRawPipelineDevice;
class IBlackmagicRawToneCurve;
class IBlackmagicRawConfiguration;
class IBlackmagicRawConfigurationEx;
class IBlackmagicRawClipGeometry;
class IBlackmagicRawResourceManager;
class IBlackmagicRawMetadataIterator;
class IBlackmagicRawClipProcessingAttributes;
class IBlackmagicRawFrameProcessingAttributes;
class IBlackmagicRawPost3DLUT;
class IBlackmagicRawProcessedImage;
class IBlackmagicRawJob;
class IBlackmagicRawCallback;
class IBlackmagicRawClipAudio;
class IBlackmagicRawFrame;
class IBlackmagicRawFrameEx;
class IBlackmagicRawManualDecoderFlow1;
class IBlackmagicRawManualDecoderFlow2;
class IBlackmagicRawClip;
class IBlackmagicRawClipEx;
class IBlackmagicRawClipImmersiveVideo;
class IBlackmagicRawClipResolutions;

// ---- Interfaces, methods in vtable order ----

// The codec: opens clips, runs their jobs, calls the one registered callback.
class IBlackmagicRaw : public IUnknown {
public:
    // The file name is a UTF-8 string; on success, *clip holds a clip with one reference for the
    // caller.
    virtual HRESULT OpenClip(const char* fileName, IBlackmagicRawClip** clip) = 0;
    // Like OpenClip, but the clip opens with the given geometry: its anamorphic ratio, rotation
    // and flip.
    virtual HRESULT OpenClipWithGeometry(const char* fileName, IBlackmagicRawClipGeometry* geometry,
                                         IBlackmagicRawClip** clip) = 0;
    // Registers the object whose methods receive the results of every job this codec runs.
    virtual HRESULT SetCallback(IBlackmagicRawCallback* callback) = 0;
    // The userData pointer has the same type as the one PreparePipelineComplete receives.
    virtual HRESULT PreparePipeline(BlackmagicRawPipeline pipeline, void* context, void* commandQueue,
                                    void* userData) = 0;
    virtual HRESULT PreparePipelineForDevice(IBlackmagicRawPipelineDevice* device, void* userData) = 0;
    // Returns once every submitted job, also those submitted from callbacks, has called back.
    virtual HRESULT FlushJobs() = 0;

protected:
    // Being protected, the destructor makes a delete through an interface pointer fail to compile
    // outside the hierarchy.
    virtual ~IBlackmagicRaw() = default;
};

class IBlackmagicRawFactory : public IUnknown {
public:
    // Writes a new codec; each out-pointer of this factory carries one reference for the caller.
    virtual HRESULT CreateCodec(IBlackmagicRaw** codec) = 0;
    // The iterator lists pipelines; the interop argument picks the kind of interop they are listed
    // for, such as blackmagicRawInteropNone.
    virtual HRESULT CreatePipelineIterator(BlackmagicRawInterop interop, IBlackmagicRawPipelineIterator** iterator) = 0;
    // Lists the devices of one pipeline for the given interop; each position can create its
    // device.
    virtual HRESULT CreatePipelineDeviceIterator(BlackmagicRawPipeline pipeline, BlackmagicRawInterop interop,
                                                 IBlackmagicRawPipelineDeviceIterator** iterator) = 0;
    virtual HRESULT CreateClipGeometry(IBlackmagicRawClipGeometry** geometry) = 0;

protected:
    virtual ~IBlackmagicRawFactory() = default;
};

// Read through Next, which steps to the following entry, and the getters, which read the current
// one.
class IBlackmagicRawPipelineIterator : public IUnknown {
public:
    virtual HRESULT Next() = 0;  // S_FALSE past the last entry
    virtual HRESULT GetName(const char** name) = 0;
    virtual HRESULT GetInterop(BlackmagicRawInterop* interop) = 0;
    virtual HRESULT GetPipeline(BlackmagicRawPipeline* pipeline) = 0;

protected:
    virtual ~IBlackmagicRawPipelineIterator() = default;
};

class IBlackmagicRawPipelineDeviceIterator : public IUnknown {
public:
    virtual HRESULT Next() = 0;
    virtual HRESULT GetPipeline(BlackmagicRawPipeline* pipeline) = 0;
    virtual HRESULT GetInterop(BlackmagicRawInterop* interop) = 0;
    // Writes a device for the iterator's current entry.
    virtual HRESULT CreateDevice(IBlackmagicRawPipelineDevice** device) = 0;

protected:
    virtual ~IBlackmagicRawPipelineDeviceIterator() = default;
};

class IBlackmagicRawOpenGLInteropHelper : public IUnknown {
public:
    // Reports which resource format SetImage expects for a processed image.
    virtual HRESULT GetPreferredResourceFormat(BlackmagicRawResourceFormat* format) = 0;
    // Places the processed image into an OpenGL texture and writes that texture's name and target.
    virtual HRESULT SetImage(IBlackmagicRawProcessedImage* image, std::uint32_t* textureName,
                             std::int32_t* textureTarget) = 0;

protected:
    virtual ~IBlackmagicRawOpenGLInteropHelper() = default;
};

class IBlackmagicRawPipelineDevice : public IUnknown {
public:
    // Lets the device choose its instruction set; SetInstructionSet picks one of the
    // blackmagicRawInstructionSet values instead.
    virtual HRESULT SetBestInstructionSet() = 0;
    virtual HRESULT SetInstructionSet(BlackmagicRawInstructionSet instructionSet) = 0;
    virtual HRESULT GetInstructionSet(BlackmagicRawInstructionSet* instructionSet) = 0;
    virtual HRESULT GetIndex(std::uint32_t* index) = 0;
    virtual HRESULT GetName(const char** name) = 0;
    virtual HRESULT GetInterop(BlackmagicRawInterop* interop) = 0;
    // Writes the device's pipeline together with its context and command queue, the same trio that
    // IBlackmagicRaw::PreparePipeline takes.
    virtual HRESULT GetPipeline(BlackmagicRawPipeline* pipeline, void** context, void** commandQueue) = 0;
    virtual HRESULT GetPipelineName(const char** name) = 0;
    virtual HRESULT GetOpenGLInteropHelper(IBlackmagicRawOpenGLInteropHelper** helper) = 0;
    // Writes the supported formats into the formats array, with their number going through count.
    virtual HRESULT GetSupportedResourceFormats(BlackmagicRawResourceFormat* formats, std::uint32_t* count) = 0;
    virtual HRESULT GetMaximumTextureSize(std::uint32_t* width, std::uint32_t* height) = 0;

protected:
    virtual ~IBlackmagicRawPipelineDevice() = default;
};

// Looks up the default tone curve parameters for a camera type and gamma, and evaluates a curve
// from given parameters.
class IBlackmagicRawToneCurve : public IUnknown {
public:
    // Each float pointer receives one parameter of the curve for the named camera type, gamma and
    // generation.
    virtual HRESULT GetToneCurve(const char* cameraType, const char* gamma, std::uint16_t generation, float* contrast,
                                 float* saturation, float* midpoint, float* highlights, float* shadows,
                                 float* blackLevel, float* whiteLevel, std::uint16_t* videoBlackLevel) = 0;
    // Fills values with valueCount samples of the curve described by the parameters passed by
    // value.
    virtual HRESULT EvaluateToneCurve(const char* cameraType, std::uint16_t generation, float contrast,
                                      float saturation, float midpoint, float highlights, float shadows,
                                      float blackLevel, float whiteLevel, std::uint16_t videoBlackLevel, float* values,
                                      std::uint32_t valueCount) = 0;

protected:
    virtual ~IBlackmagicRawToneCurve() = default;
};

class IBlackmagicRawConfiguration : public IUnknown {
public:
    // Names the pipeline a codec decodes on, along with its context and command queue.
    virtual HRESULT SetPipeline(BlackmagicRawPipeline pipeline, void* context, void* commandQueue) = 0;
    virtual HRESULT GetPipeline(BlackmagicRawPipeline* pipeline, void** context, void** commandQueue) = 0;
    virtual HRESULT IsPipelineSupported(BlackmagicRawPipeline pipeline, bool* supported) = 0;
    // Sets the number of CPU threads; GetMaxCPUThreadCount reports the largest number available.
    virtual HRESULT SetCPUThreads(std::uint32_t count) = 0;
    virtual HRESULT GetCPUThreads(std::uint32_t* count) = 0;
    virtual HRESULT GetMaxCPUThreadCount(std::uint32_t* count) = 0;
    virtual HRESULT SetWriteMetadataPerFrame(bool perFrame) = 0;
    virtual HRESULT GetWriteMetadataPerFrame(bool* perFrame) = 0;
    // Takes the pipeline settings of a device obtained through a device iterator.
    virtual HRESULT SetFromDevice(IBlackmagicRawPipelineDevice* device) = 0;
    // The version strings stay owned by the configuration object.
    virtual HRESULT GetVersion(const char** version) = 0;
    virtual HRESULT GetCameraSupportVersion(const char** version) = 0;

protected:
    virtual ~IBlackmagicRawConfiguration() = default;
};

class IBlackmagicRawConfigurationEx : public IUnknown {
public:
    // Swaps the allocator that the codec uses for its buffers for one implemented by the program.
    virtual HRESULT GetResourceManager(IBlackmagicRawResourceManager** manager) = 0;
    virtual HRESULT SetResourceManager(IBlackmagicRawResourceManager* manager) = 0;
    virtual HRESULT GetInstructionSet(BlackmagicRawInstructionSet* instructionSet) = 0;
    virtual HRESULT SetInstructionSet(BlackmagicRawInstructionSet instructionSet) = 0;
    // Reads back the kind of size limit and the width and height set by SetSizeLimit.
    virtual HRESULT GetSizeLimit(BlackmagicRawSizeLimit* limit, std::uint32_t* width, std::uint32_t* height) = 0;
    virtual HRESULT SetSizeLimit(BlackmagicRawSizeLimit limit, std::uint32_t width, std::uint32_t height) = 0;

protected:
    virtual ~IBlackmagicRawConfigurationEx() = default;
};

// Geometry is applied either when a clip opens (OpenClipWithGeometry) or on a copy
// (CloneWithGeometry).
class IBlackmagicRawClipGeometry : public IUnknown {
public:
    virtual HRESULT GetAnamorphicRatio(BlackmagicRawAnamorphicRatio* ratio) = 0;
    virtual HRESULT SetAnamorphicRatio(BlackmagicRawAnamorphicRatio ratio) = 0;
    virtual HRESULT GetRotation(BlackmagicRawRotation* rotation) = 0;
    virtual HRESULT SetRotation(BlackmagicRawRotation rotation) = 0;
    virtual HRESULT GetFlip(BlackmagicRawFlip* flip) = 0;
    virtual HRESULT SetFlip(BlackmagicRawFlip flip) = 0;

protected:
    virtual ~IBlackmagicRawClipGeometry() = default;
};

class IBlackmagicRawResourceManager : public IUnknown {
public:
    // Implemented by the program when it is installed through SetResourceManager. Writes a new
    // buffer of sizeBytes of the given type to resource; the later calls take that pointer back
    // along with its type.
    virtual HRESULT CreateResource(void* context, void* commandQueue, std::uint32_t sizeBytes,
                                   BlackmagicRawResourceType type, BlackmagicRawResourceUsage usage,
                                   void** resource) = 0;
    virtual HRESULT ReleaseResource(void* context, void* commandQueue, void* resource,
                                    BlackmagicRawResourceType type) = 0;
    // copyAsync lets the copy be queued on commandQueue instead of finishing before the call
    // returns.
    virtual HRESULT CopyResource(void* context, void* commandQueue, void* source, BlackmagicRawResourceType sourceType,
                                 void* destination, BlackmagicRawResourceType destinationType, std::uint32_t sizeBytes,
                                 bool copyAsync) = 0;
    // Writes a CPU pointer for a resource of the given type.
    virtual HRESULT GetResourceHostPointer(void* context, void* commandQueue, void* resource,
                                           BlackmagicRawResourceType type, void** hostPointer) = 0;

protected:
    virtual ~IBlackmagicRawResourceManager() = default;
};

// Next steps through the clip's or the frame's metadata; GetKey and GetData read the current
// entry.
class IBlackmagicRawMetadataIterator : public IUnknown {
public:
    virtual HRESULT Next() = 0;
    virtual HRESULT GetKey(const char** key) = 0;
    // The test clears variants filled by Get calls with brawVariantClear, the same pattern that
    // applies here.
    virtual HRESULT GetData(Variant* data) = 0;

protected:
    virtual ~IBlackmagicRawMetadataIterator() = default;
};

// Holds a clip's processing settings, which a clip, its trims and its decode jobs take by pointer.
class IBlackmagicRawClipProcessingAttributes : public IUnknown {
public:
    // Reads one attribute, named by a four-character code such as "tcon", into a variant.
    virtual HRESULT GetClipAttribute(BlackmagicRawClipProcessingAttribute attribute, Variant* value) = 0;
    // The variant's type has to be one the attribute accepts; setAttribute builds it from
    // BrawAttributeValue.
    virtual HRESULT SetClipAttribute(BlackmagicRawClipProcessingAttribute attribute, Variant* value) = 0;
    // Writes the lowest and highest allowed values and whether the attribute is read-only;
    // checkAttributeReadOnly uses this readOnly flag first for every attribute except "fiso".
    virtual HRESULT GetClipAttributeRange(BlackmagicRawClipProcessingAttribute attribute, Variant* minimum,
                                          Variant* maximum, bool* readOnly) = 0;
    // Writes the allowed values and their count, and whether the attribute is read-only;
    // checkAttributeReadOnly falls back to this when the range query gives no answer.
    virtual HRESULT GetClipAttributeList(BlackmagicRawClipProcessingAttribute attribute, Variant* values,
                                         std::uint32_t* count, bool* readOnly) = 0;
    // Lists the allowed ISO values as plain integers; checkAttributeReadOnly takes the read-only
    // flag for "fiso" from here.
    virtual HRESULT GetISOList(std::uint32_t* values, std::uint32_t* count, bool* readOnly) = 0;
    // Writes the clip's 3D LUT as an object with one reference for the caller.
    virtual HRESULT GetPost3DLUT(IBlackmagicRawPost3DLUT** lut) = 0;

protected:
    virtual ~IBlackmagicRawClipProcessingAttributes() = default;
};

// Its first five slots match the clip interface's by position and signature, which is what the
// BrawProcessingAttributes concept depends on; the one difference is that it has no GetPost3DLUT.
class IBlackmagicRawFrameProcessingAttributes : public IUnknown {
public:
    // The test reads a written value back through this call to check that it kept the type it was
    // written with.
    virtual HRESULT GetFrameAttribute(BlackmagicRawFrameProcessingAttribute attribute, Variant* value) = 0;
    virtual HRESULT SetFrameAttribute(BlackmagicRawFrameProcessingAttribute attribute, Variant* value) = 0;
    virtual HRESULT GetFrameAttributeRange(BlackmagicRawFrameProcessingAttribute attribute, Variant* minimum,
                                           Variant* maximum, bool* readOnly) = 0;
    virtual HRESULT GetFrameAttributeList(BlackmagicRawFrameProcessingAttribute attribute, Variant* values,
                                          std::uint32_t* count, bool* readOnly) = 0;
    virtual HRESULT GetISOList(std::uint32_t* values, std::uint32_t* count, bool* readOnly) = 0;

protected:
    virtual ~IBlackmagicRawFrameProcessingAttributes() = default;
};

class IBlackmagicRawPost3DLUT : public IUnknown {
public:
    virtual HRESULT GetName(const char** name) = 0;
    virtual HRESULT GetTitle(const char** title) = 0;
    virtual HRESULT GetSize(std::uint32_t* size) = 0;
    // Writes the LUT as a resource of the given pipeline's context and queue, and reports its
    // type.
    virtual HRESULT GetResourceGPU(void* context, void* commandQueue, BlackmagicRawResourceType* type,
                                   void** resource) = 0;
    // The CPU copy of the LUT; GetResourceSizeBytes gives its length.
    virtual HRESULT GetResourceCPU(void** resource) = 0;
    virtual HRESULT GetResourceSizeBytes(std::uint32_t* sizeBytes) = 0;
    // Writes the LUT to the named file in the .cube format.
    virtual HRESULT WriteCubeFile(const char* fileName) = 0;

protected:
    virtual ~IBlackmagicRawPost3DLUT() = default;
};

// Handed to IBlackmagicRawCallback::ProcessComplete once a decode-and-process job finishes.
class IBlackmagicRawProcessedImage : public IUnknown {
public:
    virtual HRESULT GetWidth(std::uint32_t* width) = 0;
    virtual HRESULT GetHeight(std::uint32_t* height) = 0;
    // The buffer holding the pixels; GetResourceType, GetResourceFormat and GetResourceSizeBytes
    // describe it.
    virtual HRESULT GetResource(void** resource) = 0;
    virtual HRESULT GetResourceType(BlackmagicRawResourceType* type) = 0;
    virtual HRESULT GetResourceFormat(BlackmagicRawResourceFormat* format) = 0;
    virtual HRESULT GetResourceSizeBytes(std::uint32_t* sizeBytes) = 0;
    virtual HRESULT GetResourceContextAndCommandQueue(void** context, void** commandQueue) = 0;

protected:
    virtual ~IBlackmagicRawProcessedImage() = default;
};

// Jobs come from clips, frames and manual decoders; their outcome reaches the codec's callback
// together with the job pointer.
class IBlackmagicRawJob : public IUnknown {
public:
    // Starts the job; whether it succeeds is then reported through the matching callback method.
    virtual HRESULT Submit() = 0;
    virtual HRESULT Abort() = 0;
    // Stores a pointer that GetUserData returns, for example from inside a callback that receives
    // the job.
    virtual HRESULT SetUserData(void* userData) = 0;
    virtual HRESULT GetUserData(void** userData) = 0;

protected:
    virtual ~IBlackmagicRawJob() = default;
};

// Implemented by the program; the library calls it on its worker threads. Slots after the
// three of IUnknown: 3 ReadComplete ... 6 TrimProgress, 7 TrimComplete.
class IBlackmagicRawCallback : public IUnknown {
public:
    // Called for a read job, with the frame that was read.
    virtual void ReadComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawFrame* frame) = 0;
    virtual void DecodeComplete(IBlackmagicRawJob* job, HRESULT result) = 0;
    // Called for a decode-and-process job, with its processed image.
    virtual void ProcessComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawProcessedImage* image) = 0;
    // Progress of a trim job from CreateJobTrim, whose end comes through TrimComplete.
    virtual void TrimProgress(IBlackmagicRawJob* job, float progress) = 0;
    virtual void TrimComplete(IBlackmagicRawJob* job, HRESULT result) = 0;
    // Reports a problem in a sidecar file by file name and line number; the error form comes in
    // the next slot.
    virtual void SidecarMetadataParseWarning(IBlackmagicRawClip* clip, const char* fileName, std::uint32_t lineNumber,
                                             const char* info) = 0;
    virtual void SidecarMetadataParseError(IBlackmagicRawClip* clip, const char* fileName, std::uint32_t lineNumber,
                                           const char* info) = 0;
    // Receives the userData that was passed to PreparePipeline or PreparePipelineForDevice.
    virtual void PreparePipelineComplete(void* userData, HRESULT result) = 0;

protected:
    virtual ~IBlackmagicRawCallback() = default;
};

class IBlackmagicRawClipAudio : public IUnknown {
public:
    virtual HRESULT GetAudioFormat(BlackmagicRawAudioFormat* format) = 0;
    virtual HRESULT GetAudioBitDepth(std::uint32_t* bitDepth) = 0;
    virtual HRESULT GetAudioChannelCount(std::uint32_t* channelCount) = 0;
    virtual HRESULT GetAudioSampleRate(std::uint32_t* sampleRate) = 0;
    // Total sample count of the clip; GetAudioSamples reads from firstSample into buffer and
    // writes how many samples and bytes it read.
    virtual HRESULT GetAudioSampleCount(std::uint64_t* sampleCount) = 0;
    virtual HRESULT GetAudioSamples(std::int64_t firstSample, void* buffer, std::uint32_t bufferSizeBytes,
                                    std::uint32_t maxSampleCount, std::uint32_t* samplesRead,
                                    std::uint32_t* bytesRead) = 0;

protected:
    virtual ~IBlackmagicRawClipAudio() = default;
};

// Delivered by ReadComplete; its attribute copy and its decode-and-process job turn it into a
// processed image.
class IBlackmagicRawFrame : public IUnknown {
public:
    virtual HRESULT GetFrameIndex(std::uint64_t* frameIndex) = 0;
    virtual HRESULT GetTimecode(const char** timecode) = 0;
    virtual HRESULT GetMetadataIterator(IBlackmagicRawMetadataIterator** iterator) = 0;
    virtual HRESULT GetMetadata(const char* key, Variant* value) = 0;
    virtual HRESULT SetMetadata(const char* key, Variant* value) = 0;
    // Writes a copy of the frame's processing attributes with one reference for the caller. The
    // test writes to that copy and never to the frame.
    virtual HRESULT CloneFrameProcessingAttributes(IBlackmagicRawFrameProcessingAttributes** attributes) = 0;
    // Takes one of the blackmagicRawResolutionScale values declared above.
    virtual HRESULT SetResolutionScale(BlackmagicRawResolutionScale scale) = 0;
    virtual HRESULT GetResolutionScale(BlackmagicRawResolutionScale* scale) = 0;
    virtual HRESULT SetResourceFormat(BlackmagicRawResourceFormat format) = 0;
    virtual HRESULT GetResourceFormat(BlackmagicRawResourceFormat* format) = 0;
    virtual HRESULT GetSensorRate(float* sensorRate) = 0;
    // The job runs with both attribute sets, and its image arrives in ProcessComplete.
    virtual HRESULT CreateJobDecodeAndProcessFrame(IBlackmagicRawClipProcessingAttributes* clipAttributes,
                                                   IBlackmagicRawFrameProcessingAttributes* frameAttributes,
                                                   IBlackmagicRawJob** job) = 0;

protected:
    virtual ~IBlackmagicRawFrame() = default;
};

class IBlackmagicRawFrameEx : public IUnknown {
public:
    // Size of this frame's compressed data, with the decoded size from
    // GetProcessedImageResolution.
    virtual HRESULT GetBitStreamSizeBytes(std::uint32_t* sizeBytes) = 0;
    virtual HRESULT GetProcessedImageResolution(std::uint32_t* width, std::uint32_t* height) = 0;

protected:
    virtual ~IBlackmagicRawFrameEx() = default;
};

// Manual decoding on the CPU.
class IBlackmagicRawManualDecoderFlow1 : public IUnknown {
public:
    // Fills a state buffer of GetFrameStateSizeBytes bytes from the frame and both attribute sets.
    // The size queries and both jobs below take that filled state, so this call comes first.
    virtual HRESULT PopulateFrameStateBuffer(IBlackmagicRawFrame* frame,
                                             IBlackmagicRawClipProcessingAttributes* clipAttributes,
                                             IBlackmagicRawFrameProcessingAttributes* frameAttributes, void* frameState,
                                             std::uint32_t frameStateSizeBytes) = 0;
    virtual HRESULT GetFrameStateSizeBytes(std::uint32_t* sizeBytes) = 0;
    virtual HRESULT GetDecodedSizeBytes(void* frameState, std::uint32_t* sizeBytes) = 0;
    virtual HRESULT GetProcessedSizeBytes(void* frameState, std::uint32_t* sizeBytes) = 0;
    virtual HRESULT GetPost3DLUTSizeBytes(void* frameState, std::uint32_t* sizeBytes) = 0;
    // Decodes bitStream into a decoded buffer of GetDecodedSizeBytes bytes; CreateJobProcess then
    // turns decoded into processed.
    virtual HRESULT CreateJobDecode(void* frameState, void* bitStream, void* decoded, IBlackmagicRawJob** job) = 0;
    virtual HRESULT CreateJobProcess(void* frameState, void* decoded, void* processed, void* post3DLUT,
                                     IBlackmagicRawJob** job) = 0;

protected:
    virtual ~IBlackmagicRawManualDecoderFlow1() = default;
};

// Manual decoding on the CPU, processing on a GPU.
class IBlackmagicRawManualDecoderFlow2 : public IUnknown {
public:
    // Same order as the CPU flow: fill the state, query the sizes, decode, then process.
    virtual HRESULT PopulateFrameStateBuffer(IBlackmagicRawFrame* frame,
                                             IBlackmagicRawClipProcessingAttributes* clipAttributes,
                                             IBlackmagicRawFrameProcessingAttributes* frameAttributes, void* frameState,
                                             std::uint32_t frameStateSizeBytes) = 0;
    virtual HRESULT GetFrameStateSizeBytes(std::uint32_t* sizeBytes) = 0;
    virtual HRESULT GetDecodedSizeBytes(void* frameState, std::uint32_t* sizeBytes) = 0;
    // An extra buffer that this flow's process job needs, besides the decoded and processed ones.
    virtual HRESULT GetWorkingSizeBytes(void* frameState, std::uint32_t* sizeBytes) = 0;
    virtual HRESULT GetProcessedSizeBytes(void* frameState, std::uint32_t* sizeBytes) = 0;
    virtual HRESULT GetPost3DLUTSizeBytes(void* frameState, std::uint32_t* sizeBytes) = 0;
    virtual HRESULT CreateJobDecode(void* frameState, void* bitStream, void* decoded, IBlackmagicRawJob** job) = 0;
    // Unlike the CPU flow, it takes the GPU context and command queue, along with the working
    // buffer.
    virtual HRESULT CreateJobProcess(void* context, void* commandQueue, void* frameState, void* decoded, void* working,
                                     void* processed, void* post3DLUT, IBlackmagicRawJob** job) = 0;

protected:
    virtual ~IBlackmagicRawManualDecoderFlow2() = default;
};

// Opened by the codec; it reads frames through jobs, and its processing attributes are cloned for
// those jobs.
class IBlackmagicRawClip : public IUnknown {
public:
    virtual HRESULT GetWidth(std::uint32_t* width) = 0;
    virtual HRESULT GetHeight(std::uint32_t* height) = 0;
    virtual HRESULT GetFrameRate(float* frameRate) = 0;
    virtual HRESULT GetFrameCount(std::uint64_t* frameCount) = 0;
    // The timecode string stays owned by the clip.
    virtual HRESULT GetTimecodeForFrame(std::uint64_t frameIndex, const char** timecode) = 0;
    virtual HRESULT GetMetadataIterator(IBlackmagicRawMetadataIterator** iterator) = 0;
    virtual HRESULT GetMetadata(const char* key, Variant* value) = 0;
    virtual HRESULT SetMetadata(const char* key, Variant* value) = 0;
    virtual HRESULT GetCameraType(const char** cameraType) = 0;
    // Writes a copy of the clip's processing attributes with one reference for the caller, as the
    // test's clipAttributes does.
    virtual HRESULT CloneClipProcessingAttributes(IBlackmagicRawClipProcessingAttributes** attributes) = 0;
    virtual HRESULT GetMulticardFileCount(std::uint32_t* count) = 0;
    // index selects one of the GetMulticardFileCount files.
    virtual HRESULT IsMulticardFilePresent(std::uint32_t index, bool* present) = 0;
    virtual HRESULT GetSidecarFileAttached(bool* attached) = 0;
    // Writes the clip's sidecar file; ReloadSidecarFile reads it again.
    virtual HRESULT SaveSidecarFile() = 0;
    virtual HRESULT ReloadSidecarFile() = 0;
    // On Submit, the frame with this index arrives in ReadComplete.
    virtual HRESULT CreateJobReadFrame(std::uint64_t frameIndex, IBlackmagicRawJob** job) = 0;
    // Writes frameCount frames from frameIndex into a new clip file.
    virtual HRESULT CreateJobTrim(const char* fileName, std::uint64_t frameIndex, std::uint64_t frameCount,
                                  IBlackmagicRawClipProcessingAttributes* clipAttributes,
                                  IBlackmagicRawFrameProcessingAttributes* frameAttributes,
                                  IBlackmagicRawJob** job) = 0;
    // Writes a new clip of the same file with the given geometry, leaving this one as it is.
    virtual HRESULT CloneWithGeometry(IBlackmagicRawClipGeometry* geometry, IBlackmagicRawClip** clip) = 0;

protected:
    virtual ~IBlackmagicRawClip() = default;
};

class IBlackmagicRawClipEx : public IUnknown {
public:
    // The largest compressed frame size, enough for one buffer that any frame's CreateJobReadFrame
    // can fill.
    virtual HRESULT GetMaxBitStreamSizeBytes(std::uint32_t* sizeBytes) = 0;
    virtual HRESULT GetBitStreamSizeBytes(std::uint64_t frameIndex, std::uint32_t* sizeBytes) = 0;
    // Unlike IBlackmagicRawClip::CreateJobReadFrame, it reads into the caller's bitStream buffer
    // of bitStreamSizeBytes.
    virtual HRESULT CreateJobReadFrame(std::uint64_t frameIndex, void* bitStream, std::uint32_t bitStreamSizeBytes,
                                       IBlackmagicRawJob** job) = 0;
    // Writes the frame index that the timecode starts from and whether it counts in drop frames.
    virtual HRESULT QueryTimecodeInfo(std::uint32_t* baseFrameIndex, bool* isDropFrame) = 0;

protected:
    virtual ~IBlackmagicRawClipEx() = default;
};

class IBlackmagicRawClipImmersiveVideo : public IUnknown {
public:
    // Each call names the video track it reads or measures.
    virtual HRESULT CreateJobImmersiveReadFrame(BlackmagicRawImmersiveVideoTrack track, std::uint64_t frameIndex,
                                                IBlackmagicRawJob** job) = 0;
    virtual HRESULT GetImmersiveBitStreamSizeBytes(BlackmagicRawImmersiveVideoTrack track, std::uint64_t frameIndex,
                                                   std::uint32_t* sizeBytes) = 0;
    virtual HRESULT CreateJobImmersiveReadFrameEx(BlackmagicRawImmersiveVideoTrack track, std::uint64_t frameIndex,
                                                  void* bitStream, std::uint32_t bitStreamSizeBytes,
                                                  IBlackmagicRawJob** job) = 0;
    // Unit given by the parameter name: micrometres here, millidegrees for the field of view.
    virtual HRESULT GetDistanceBetweenLenses(std::uint32_t* micrometres) = 0;
    virtual HRESULT GetComfortDisparityAdjustment(std::int32_t* adjustment) = 0;
    virtual HRESULT GetHorizontalFieldOfView(std::uint32_t* millidegrees) = 0;
    virtual HRESULT GetImmersiveAttribute(BlackmagicRawImmersiveAttribute attribute, Variant* value) = 0;

protected:
    virtual ~IBlackmagicRawClipImmersiveVideo() = default;
};

class IBlackmagicRawClipResolutions : public IUnknown {
public:
    // Number of resolutions; an index for the two calls that follow runs from 0 below this count.
    virtual HRESULT GetResolutionCount(std::uint32_t* count) = 0;
    virtual HRESULT GetResolution(std::uint32_t index, std::uint32_t* width, std::uint32_t* height) = 0;
    virtual HRESULT GetRecordedResolution(std::uint32_t index, std::uint32_t* width, std::uint32_t* height) = 0;
    // Gives the resolution nearest to a scale, and GetClosestScaleForResolution goes the other
    // way.
    virtual HRESULT GetClosestResolutionForScale(BlackmagicRawResolutionScale scale, std::uint32_t* width,
                                                 std::uint32_t* height) = 0;
    virtual HRESULT GetClosestScaleForResolution(std::uint32_t width, std::uint32_t height,
                                                 BlackmagicRawResolutionScale* scale) = 0;

protected:
    virtual ~IBlackmagicRawClipResolutions() = default;
};

// The library's one entry point.
extern "C" {
using CreateBlackmagicRawFactoryInstanceFn = IBlackmagicRawFactory* (*)();
}
// The symbol name looked up in the loaded library; the function it names has the type
// CreateBlackmagicRawFactoryInstanceFn, declared in extern "C" so that the name is not mangled.
inline constexpr const char* kBlackmagicRawFactoryEntryName = "CreateBlackmagicRawFactoryInstance";
