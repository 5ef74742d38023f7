#pragma once
// qvBRAW_Request: one request for one frame of one open Blackmagic RAW clip: which frame, the
// layout and place of the final image, the processing settings, and the state of the SDK jobs
// that serve it. Always held by std::shared_ptr; the queue's reference keeps it alive while an
// SDK job carries its address. State shared with the SDK threads changes only under m_mutex;
// the flags that the queue counts without the lock are atomics.
//
// Not reached by any command yet: the only request the program makes is the first-frame request
// (Request_FirstFrameInfos.h), which ends at the read. setup, isLike, Process and the conversions
// into a final image (RequestConversion.cpp) serve the decode-and-process road, which is complete
// and tested but has no caller.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "braw/BlackmagicRawAPI.h"
#include "braw/SettingsInitData.h"
#include "core/qvMutex.h"

class tqBufferManager;

// Job timing in microseconds between laps; laps of a stopped watch are 0.
struct Stopwatch {
    bool m_stopped = true;
    std::uint64_t m_lastTime = 0;  // steady clock, nanoseconds

    void start();
    std::uint64_t lap();
};

// Target layouts of the final image.
enum qvPixelFormat : std::uint8_t {
    PF_NONE = 0,
    PF_ARGB_8_LOW = 1,
    PF_ARGB_16_LOW = 2,
    PF_ARGB_32_LOW = 3,
    PF_BGRA_8_LOW = 4,
    PF_BGRA_16_LOW = 5,
    PF_BGRA_32_LOW = 6,
    PF_ARGB_8_UP = 7,
    PF_ARGB_16_UP = 8,
    PF_ARGB_32_UP = 9,
    PF_BGRA_16_UP = 10,
    PF_BGRA_32_UP = 11,
    PF_RGBA_8_UP = 12,
    PF_BGRA_8_UP = 13,
    PF_RGB_8_UP = 14,
};

// "BGRA_8_LOW" and so on; "-NONE-" for 0 and 15, the decimal number above 15.
std::string pixelFormatName(std::uint8_t format);
bool isUpPixelFormat(std::uint8_t format);
// The format of the name, or -1 for an unknown name.
int pixelFormatFromName(const std::string& name);
// Bytes of one final-image pixel; 0 for formats without a layout.
std::uint32_t finalPixelBytes(std::uint8_t format);
// Bytes of one pixel of an SDK resource format; 0 for an unknown one.
std::uint32_t resourceFormatBytes(std::uint32_t resourceFormat);
// The conversion kind of a target format with or without downscale; 0 when there is none.
std::int32_t conversionKindFor(std::uint8_t format, bool downscale);
// The SDK resource format the kind converts from; 0 for kinds without one.
std::uint32_t resourceFormatOfKind(std::int32_t kind);

class qvBRAW_Request {
public:
    std::uint64_t m_typeTag = 0x72657175;  // 'requ'
    qvMutex m_mutex;
    std::atomic<bool> m_jobInFlight{false};
    bool m_synchronous = false;
    std::atomic<bool> m_frameRead{false};
    std::atomic<bool> m_processed{false};
    std::atomic<bool> m_finished{false};
    Stopwatch m_stopwatch;
    bool m_wantsRead = true;
    std::atomic<std::int32_t> m_errorKind{0};
    std::string m_errorMessage;
    std::atomic<bool> m_cancelled{false};
    // Notifies the owner that the request ended; with lockHeld it also takes over m_mutex.
    std::function<void(qvBRAW_Request*, bool)> m_completionFunction;
    std::uint64_t m_queueNumber = 0xFFFFFFFFu;  // 0xFFFFFFFE matches any in isLike
    bool m_needsRead = true;
    std::uint64_t m_requestNumber;
    std::uint64_t m_clipID = 0xFFFFFFFFFFFFFFFFull;
    std::uint64_t m_frameIndex = 0;
    std::uint64_t m_frameCount = 0;
    std::int32_t m_pxlConvAlgo = 0;
    std::uint8_t m_targetPixelFormat = PF_NONE;
    std::int32_t m_rowBytes = -1;  // negative: bottom-up final image
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::int32_t m_regionX = 0;
    std::int32_t m_regionY = 0;
    std::uint32_t m_targetWidth = 0;
    std::uint32_t m_targetHeight = 0;
    std::uint32_t m_resourceFormat = brawFourCC("rgba");
    std::uint8_t m_bytesPerPixel = 4;
    IBlackmagicRawProcessedImage* m_processedImage = nullptr;  // not owned
    std::uint32_t m_resolutionScale = brawFourCC("full");
    bool m_downscale = false;
    float m_scaleX = 1.0f;
    float m_scaleY = 1.0f;
    std::uint32_t m_processedWidth = 0;
    std::uint32_t m_processedHeight = 0;
    IBlackmagicRawClipProcessingAttributes* m_clipProcessingAttributes = nullptr;  // owned reference
    tqAttributes m_attributes;
    bool m_secondImage = false;
    bool m_useGPU = false;
    tqBufferManager* m_bufferManager = nullptr;  // owned

    qvBRAW_Request();
    virtual ~qvBRAW_Request();
    qvBRAW_Request(const qvBRAW_Request&) = delete;
    qvBRAW_Request& operator=(const qvBRAW_Request&) = delete;

    // Slot 1: the read job delivered the frame. 1 ends the request there.
    virtual int ProcessReadFrame(IBlackmagicRawFrame* frame);
    // Slot 2: records a failure, finishes the request and, with lockHeld, releases m_mutex (or
    // hands it to the completion function). Never takes the lock itself. Returns 0.
    virtual int HandleError(int kind, HRESULT code, const std::string& message, bool lockHeld);
    // Slot 3: the process job delivered the processed image (m_mutex held).
    virtual int ProcessProcessedImage();
    // Slot 4: produces the final image from the processed one.
    virtual int Process();
    // Slot 5: the conversion of the processed image into the final image.
    virtual int HeavyProcessing();
    virtual int ProcessDecodedFrame();
    virtual void onFinished() = 0;
    // True when other asks for the same image.
    virtual bool isLike(const qvBRAW_Request& other) const;

    // Prepares the request for a frame and chooses the conversion; takes ownership of
    // bufferManager (deleting one it owned before). Throws std::runtime_error for a layout
    // without conversion and std::logic_error while a job of the request is in flight.
    void setup(std::uint64_t clipID, std::uint64_t frameIndex, std::uint64_t frameCount, tqBufferManager* bufferManager,
               std::int32_t rowBytes, std::uint8_t targetPixelFormat, bool useGPU, void* finalImage);
    bool hasLowPixelFormat() const { return !isUpPixelFormat(m_targetPixelFormat); }
    void CopyMemoryCPUorGPU(void* destination, const void* source, std::uint64_t byteCount, bool timeIt);
    // "[Q<queue>C<clip>#<frame>I<request>] ".
    std::string tag() const;

    // Conversion building blocks, public for their tests.
    using RowConverter = void (*)(qvBRAW_Request&, std::uint8_t*&, const std::uint8_t*&, std::uint64_t&);
    using PixelConverter = void (*)(std::uint8_t*&, const std::uint8_t*&);
    void convertRegionByRows(RowConverter converter);
    void HeavyProcessing_Downscale(PixelConverter converter, std::uint32_t destinationPixelBytes,
                                   std::uint32_t sourcePixelBytes);

private:
    // The steps of setup: the buffer manager taken over and tagged with the request's values;
    // the conversion kind, resource format and bytes per pixel of the target format (throws
    // like setup); the final image handed to the SDK as processed buffer when it has the SDK's
    // own layout.
    void takeBufferManager(tqBufferManager* bufferManager, void* finalImage);
    void chooseConversion();
    void placeProcessedImage(void* finalImage);
    // Every byte the kind reads lies in the processed image and its buffer, every byte it writes
    // in m_height rows of |m_rowBytes|.
    bool finalGeometryFits() const;
    // Runs the conversion of m_pxlConvAlgo, once finalGeometryFits.
    void convert();
    void copyRows();                     // kinds 1 and 21
    void copyRowsReversedBehindAlpha();  // kind 2
    void convertPacked16();              // kind 4
    void convertPlanar16();              // kinds 5 and 6
    void insertAlphaInRuns();            // kinds 12, 13 and 14
    // The final image's first row in memory; a negative pitch becomes positive in the request.
    std::uint8_t* normalisedDestination();
    // Calls run(destination, source, pixels) once for the whole window or once per row.
    template <typename Run>
    void forEachRun(std::uint32_t destinationPixel, Run run);
};

// The next value of the process-wide request counter (tests only: peek without drawing).
std::uint64_t peekNextRequestNumberForTests();
