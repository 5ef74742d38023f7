// The stand-in library's own guarantees towards the tests that load it: none of its threads
// outlives it, and it holds nothing that the sanitizer runtime misreads at exit.

#include <elf.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "braw/BlackmagicRawAPI.h"
#include "platform/dynamicLibrary.h"
#include "platform/scratch_testkit.h"

namespace {

const std::string kLibrary = WF_BRAW_STANDIN_FILE;

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Releases a trim job from its callback, as the program does, once the test lets it: the codec's
// last reference then goes on the worker that runs the callback.
class TrimCallback : public IBlackmagicRawCallback {
public:
    HRESULT QueryInterface(REFIID, LPVOID*) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void ReadComplete(IBlackmagicRawJob*, HRESULT, IBlackmagicRawFrame*) override {}
    void DecodeComplete(IBlackmagicRawJob*, HRESULT) override {}
    void ProcessComplete(IBlackmagicRawJob*, HRESULT, IBlackmagicRawProcessedImage*) override {}
    void TrimProgress(IBlackmagicRawJob*, float) override {}
    void TrimComplete(IBlackmagicRawJob* job, HRESULT) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_released; });
        job->Release();
        m_done = true;
        m_changed.notify_all();
    }
    void SidecarMetadataParseWarning(IBlackmagicRawClip*, const char*, std::uint32_t, const char*) override {}
    void SidecarMetadataParseError(IBlackmagicRawClip*, const char*, std::uint32_t, const char*) override {}
    void PreparePipelineComplete(void*, HRESULT) override {}

    // The test gave back its own references; the callback may release the job.
    void letTheJobGo() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    void waitUntilDone() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    bool m_done = false;
};

// A worker cannot join itself when its codec goes during one of its callbacks; releasing the
// factory and unloading the library must still leave no worker behind.
TEST(BrawStandInTest, noWorkerOutlivesTheLibrary) {
    const ScratchFolder folder("wf_braw_standin_");
    const std::string clipPath = folder.write("a.braw", "BRAW-STANDIN 1\n");
    // ThreadSanitizer starts a thread of its own with the process's second one.
    std::thread([] {}).join();
    const std::size_t threadsBefore = threadCount();

    std::string error;
    platform::LibraryHandle library = platform::openLibrary(kLibrary, error);
    ASSERT_NE(library, nullptr) << error;
    using FactoryEntry = IBlackmagicRawFactory* (*)();
    auto entry = reinterpret_cast<FactoryEntry>(platform::librarySymbol(library, "CreateBlackmagicRawFactoryInstance"));
    ASSERT_NE(entry, nullptr);
    IBlackmagicRawFactory* factory = entry();
    IBlackmagicRaw* codec = nullptr;
    ASSERT_EQ(factory->CreateCodec(&codec), S_OK);
    EXPECT_GT(threadCount(), threadsBefore);
    TrimCallback callback;
    ASSERT_EQ(codec->SetCallback(&callback), S_OK);
    IBlackmagicRawClip* clip = nullptr;
    ASSERT_EQ(codec->OpenClip(clipPath.c_str(), &clip), S_OK);
    IBlackmagicRawJob* job = nullptr;
    ASSERT_EQ(clip->CreateJobTrim(folder.path("b.braw").c_str(), 0, 1, nullptr, nullptr, &job), S_OK);
    ASSERT_EQ(job->Submit(), S_OK);
    clip->Release();
    codec->Release();
    callback.letTheJobGo();
    callback.waitUntilDone();
    factory->Release();
    platform::closeLibrary(library);

    EXPECT_EQ(threadCount(), threadsBefore);
}

// The library is opened with dlopen: a thread-local variable in it lives in dynamic TLS blocks,
// which the leak checker of the sanitizer build can misread (a block that starts 16 bytes past a
// page boundary is taken for an old glibc layout) and crash on when the process exits.
TEST(BrawStandInTest, libraryHasNoThreadLocalStorage) {
    std::ifstream file(kLibrary, std::ios::binary);
    Elf64_Ehdr header{};
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(&header), sizeof header));
    ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    file.seekg(static_cast<std::streamoff>(header.e_phoff));
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(segments.data()),
                          static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr))));
    ASSERT_FALSE(segments.empty());
    for (const Elf64_Phdr& segment : segments)
        EXPECT_NE(segment.p_type, static_cast<Elf64_Word>(PT_TLS));
}

}  // namespace
