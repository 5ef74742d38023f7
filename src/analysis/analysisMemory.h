#pragma once
// The memory of one project analysis: how the heap grows for it, the helper threads that commit
// pages ahead of the reading and the analysis, the records and the model kept until the process
// ends, and the short turns that the command's thread takes beside its helpers.

#include <cstdint>
#include <memory>
#include <optional>

#include "analysis/Main_GetProjectInfos.h"
#include "analysis/prprojXML_ProjectInfos.h"
#include "platform/heapTuning.h"
#include "platform/pagesCommittedAhead.h"

// Used in this order, each step at most once; a run that ends early simply stops using it, and
// the destructor joins what was started.
//
//     AnalysisMemory memory;             // the command's start, before the conversion's worker
//     ProjectInfos& infos = memory.records();
//     memory.growHeapFor(xmlBytes);      // before the conversion starts
//     memory.commitAhead();              // once it has started
//     fillJsonWithAllProjectInfos(..., memory.hooks());  // the reading's end limits the helpers
//     memory.beforeResults();            // the helpers end on their own
class AnalysisMemory {
public:
    // Sets the heap and the thread's turns for the command and sets up this thread's share of
    // the record arena: made before the conversion's worker, whose getting ready holds the
    // loader's lock that the set-up takes.
    AnalysisMemory();
    AnalysisMemory(const AnalysisMemory&) = delete;
    AnalysisMemory& operator=(const AnalysisMemory&) = delete;

    // The command's records, fresh, kept until the process ends (a later command in the same
    // process frees the previous one's first).
    ProjectInfos& records();
    // Grows the heap for an XML of about xmlBytesExpected bytes (negative or 0: unknown).
    void growHeapFor(int64_t xmlBytesExpected);
    // Starts the helpers that commit pages ahead of the records and of the heap's growth.
    void commitAhead();
    // What the analysis calls back: its reading's end and the model once the records are built.
    AnalysisHooks hooks();
    // Before the result documents are built: the helpers end on their own meanwhile.
    void beforeResults();

private:
    int64_t xmlBytesExpected_ = -1;
    platform::HeapSpan heap_;
    std::optional<platform::PagesCommittedAhead> heapCommitted_;
    std::optional<platform::HeapGrowthCommitted> heapGrowthCommitted_;
};
