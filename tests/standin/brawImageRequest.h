#pragma once
// Test support: a frame request that owns its final image and converts the processed image into
// it from its processed-image hook, as a viewer of frames would. Used by the Blackmagic RAW
// tests, braw_probe and the request benchmark.

#include <cstdint>
#include <vector>

#include "braw/Request.h"
#include "braw/tqBufferManager.h"

class ImageRequest : public qvBRAW_Request {
public:
    std::vector<std::uint8_t> m_finalImage;
    int m_processResult = -1;  // Process's result, -1 before a processed image came

    // Sets the request up for frame at full scale into a final image of width x height with
    // packed rows. A null bufferManager keeps the one the request owns (re-arming it).
    void arm(std::uint64_t clipID, std::uint64_t frame, std::uint64_t frameCount, std::uint32_t width,
             std::uint32_t height, std::uint8_t format, tqBufferManager* bufferManager = nullptr) {
        m_width = width;
        m_height = height;
        m_targetWidth = width;
        m_targetHeight = height;
        const auto rowBytes = static_cast<std::int32_t>(width * finalPixelBytes(format));
        m_finalImage.resize(std::size_t(height) * static_cast<std::uint32_t>(rowBytes));
        m_processResult = -1;
        setup(clipID, frame, frameCount, bufferManager ? bufferManager : m_bufferManager, rowBytes, format, false,
              m_finalImage.data());
    }

    int ProcessProcessedImage() override {
        m_processResult = Process();
        return 0;
    }
    void onFinished() override {}
};
