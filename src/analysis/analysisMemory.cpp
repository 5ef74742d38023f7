#include "analysis/analysisMemory.h"

#include <utility>

#include "platform/threadPlacement.h"
#include "prproj/prprojXML_RecordArena.h"

namespace {

// The project model and then the result documents take about as much heap as the XML: grown at
// once in large pages, the heap costs a page fault per 2 MiB instead of per 4 KiB. Below this
// size the heap stays in small pages: the few megabytes of a small project fault in for less
// than the zeroing of whole large pages and the helper thread that commits them ahead.
constexpr int64_t kLeastXmlBytesForLargePages = int64_t(16) << 20;

// Large pages of the grown heap committed ahead of the analysis on a helper thread: one is enough
// to keep the zeroing of fresh pages off this thread. Once the XML's size is known (the reading
// has ended) no page is committed ahead past this share of it: a page committed and never used
// would otherwise add to the peak memory, which comes at the end of the analysis and must stay
// under 1.6 times the XML.
constexpr size_t kHeapPagesAhead = 1;
constexpr double kMostResidentPerXmlByteWithPagesAhead = 1.5;

// The project model, once the records are built from it: taking apart its millions of small
// blocks one by one costs about a tenth of the command on a large project, and the memory they
// would free is more than the few result documents still to build need.
void keepModelUntilExit(std::shared_ptr<ProjectInfosXML> model) {
    static auto* kept = new std::shared_ptr<ProjectInfosXML>();
    *kept = std::move(model);
}

}  // namespace

AnalysisMemory::AnalysisMemory() {
    // The model of a large project is millions of small blocks freed before the result
    // documents are built: merged at once, they hold those documents too.
    platform::mergeFreedSmallBlocks();
    // The panel waits on this thread and the helpers it starts: in short turns, on a busy machine
    // each is picked up soon after it waits, and a helper just started waits for this thread's turn
    // to end instead of taking its processor at once.
    platform::runInShortTurns();
    recordArena::prepareCallingThread();
}

// The records of a large project are millions of small blocks, and freeing them one by one
// right before the process ends gives back nothing anyone uses.
ProjectInfos& AnalysisMemory::records() {
    static ProjectInfos* kept = nullptr;
    delete kept;
    kept = new ProjectInfos();
    return *kept;
}

void AnalysisMemory::growHeapFor(int64_t xmlBytesExpected) {
    xmlBytesExpected_ = xmlBytesExpected;
    if (xmlBytesExpected >= kLeastXmlBytesForLargePages) {
        heap_ = platform::growHeapInLargePages(static_cast<size_t>(xmlBytesExpected));
        return;
    }
    // A small project's buffers of a megabyte or so (the conversion's blocks, the line reader's)
    // go back to the heap when freed: unmapped, each would stop every processor running a thread
    // of the command (the helpers) to flush its address cache.
    platform::keepFreedBlocksInHeap();
}

void AnalysisMemory::commitAhead() {
    // The reading makes its records from the first lines on: their pages are committed ahead on
    // a helper from now.
    recordArena::commitAheadOfRecords();
    heapCommitted_.emplace(heap_.start, heap_.bytes, kHeapPagesAhead);
    // A heap left in small pages grows a little at a time: each growth is committed on a helper
    // while the project is read and analysed, up to about the heap a project of that size uses.
    if (heap_.bytes == 0 && xmlBytesExpected_ > 0) heapGrowthCommitted_.emplace(static_cast<size_t>(xmlBytesExpected_));
}

AnalysisHooks AnalysisMemory::hooks() {
    AnalysisHooks hooks;
    hooks.readingEnded = [this](long long xmlBytes) {
        if (heapCommitted_)
            heapCommitted_->limitResidentTo(
                static_cast<size_t>(static_cast<double>(xmlBytes) * kMostResidentPerXmlByteWithPagesAhead));
    };
    hooks.modelDone = keepModelUntilExit;
    hooks.xmlBytesExpected = xmlBytesExpected_;
    return hooks;
}

void AnalysisMemory::beforeResults() {
    // The result documents' buffers are cut from the heap whole and filled only as far as each
    // document goes: committed with the heap's growth, their unused ends would add to the peak.
    // Both helpers end on their own meanwhile, so that joining them later, at the command's end
    // and at the exit, waits for nothing.
    if (heapGrowthCommitted_) heapGrowthCommitted_->stopSoon();
    recordArena::stopCommittingAhead();
}
