#pragma once
// How the trimming tool opens media files: the output is written into a new temporary file
// beside the requested one and takes its place only when the trim succeeded, and inputs in a
// format that opens further files by design (playlists, file lists) are refused.

extern "C" {
#include <libavformat/avio.h>
}

#include "platform/filesystem.h"

// The output of one trim as an FFmpeg I/O context over a temporary file beside the target. A
// failed trim never touches an existing file, and a link at the target is replaced by the new
// file, never written through. Destroying it without commit() removes the temporary file.
class MediaOutput {
public:
    explicit MediaOutput(const char* target);
    ~MediaOutput();
    MediaOutput(const MediaOutput&) = delete;
    MediaOutput& operator=(const MediaOutput&) = delete;

    // 0 or an AVERROR value.
    int open();
    AVIOContext* context() const { return m_context; }
    // Writes what FFmpeg still holds and puts the file in the target's place; 0 or an AVERROR.
    int commit();

private:
    platform::TemporaryFile m_file;
    AVIOContext* m_context = nullptr;
};

// The name of the input's format when it is one whose demuxer opens further files by design
// (HLS, DASH, concat lists, IMF), else null. The file is opened only when it is a regular file;
// null too when it cannot be opened or probed (opening it for real then reports why).
const char* formatOpeningFurtherFiles(const char* path);
// Whether a demuxer of that name opens further files by design.
bool opensFurtherFiles(const char* formatName);
