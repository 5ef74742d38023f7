#pragma once
// The RED R3D SDK as this program reaches it. The vendor's SDK is C++; its Linux library is
// reached through one exported C entry that hands out a table of plain C functions for the one
// table version the program knows, and null for any other, so that a foreign or newer library is
// refused before any of its code is called. Texts are UTF-8 C strings, clips are opaque handles,
// every number has a fixed width.

#include <cstdint>

extern "C" {

// One opened clip, owned by the library until destroyClip.
typedef struct R3dClip R3dClip;

// Trim progress, called on the library's threads: code 1 reports the frame written (numbered like
// the first and last frames given to startTrim), 2 ends a successful trim, any other code ends it
// with that status.
typedef void (*R3dTrimCallback)(int code, void* user, std::uint64_t frame);

// File kinds answered by fileKind.
enum R3dFileKind : std::int32_t {
    kR3dFileKindR3d = 1,
    kR3dFileKindNev = 3,
    kR3dFileKindR3dNe = 4,
};

inline constexpr std::uint32_t kR3dSdkTableVersion = 1;

struct R3dSdkTable {
    std::uint32_t version;  // kR3dSdkTableVersion
    std::uint32_t size;     // sizeof(R3dSdkTable) as the library was built

    // Opens the clip at path; never null for a valid path text, the status tells the outcome.
    R3dClip* (*openClip)(const char* path);
    // 0 loaded, else the load failure's code.
    std::int32_t (*loadStatus)(const R3dClip* clip);
    void (*destroyClip)(R3dClip* clip);
    // The two finishing calls, in this order, once a loaded clip is no longer needed; each may be
    // called again without effect.
    void (*finishFirst)(R3dClip* clip);
    void (*finishSecond)(R3dClip* clip);

    std::uint64_t (*videoFrameCount)(const R3dClip* clip);
    // Non-zero when the clip uses an RMD sidecar.
    std::int32_t (*hasRmdSidecar)(const R3dClip* clip);
    // Writes frames first..last (inclusive) into destinationFolder; 0 when the trim started.
    std::int32_t (*startTrim)(R3dClip* clip, const char* destinationFolder, std::uint64_t firstFrame,
                              std::uint64_t lastFrame, std::int32_t flag, void* user, R3dTrimCallback callback);

    // R3dFileKind of the file at path, or another value for none.
    std::int32_t (*fileKind)(const char* path);
    // Timecode text of the frame; never null, valid until the next call on the clip.
    const char* (*timecodeOfFrame)(R3dClip* clip, std::uint64_t frame);
    std::uint64_t (*metadataCount)(const R3dClip* clip);
    // Key and value of the item at index as text; valid while the clip lives.
    const char* (*metadataKey)(const R3dClip* clip, std::uint64_t index);
    const char* (*metadataValue)(const R3dClip* clip, std::uint64_t index);
    std::uint64_t (*videoTrackCount)(const R3dClip* clip);
    float (*timecodeFrameRate)(const R3dClip* clip);
    float (*videoFrameRate)(const R3dClip* clip);
    // Writes the largest audio block in bytes into *size (left alone without audio).
    void (*audioBlocksMaxSize)(const R3dClip* clip, std::uint64_t* size);
    std::uint32_t (*width)(const R3dClip* clip);
    std::uint32_t (*height)(const R3dClip* clip);
    // 0 without audio.
    std::uint64_t (*audioSampleCount)(const R3dClip* clip);
    std::uint32_t (*audioChannelCount)(const R3dClip* clip);

    // Called once before the library is unloaded: it ends its own threads.
    void (*shutdown)(void);
};

// The library's one export: the table of the asked version, or null.
typedef const R3dSdkTable* (*R3dSdkEntryFn)(std::uint32_t version);
}

inline constexpr const char* kR3dSdkEntryName = "WrenfoldR3dSdkTable";
inline constexpr const char* kR3dLibraryFileName = "libREDR3D-x64.so";
