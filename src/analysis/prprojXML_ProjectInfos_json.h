#pragma once
// The result writers: they read the analysis records and write members to a stream (the main
// document) or add them to a document (bins, sequence tree) that the command owns and writes.
// Members follow the byte-wise order of the record maps, so two runs on the same project give
// the same documents.
//
// Every record member is {"PrProjXMLInfos": {...}}; a flag is written only when it holds.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/prprojXML_ProjectInfos.h"
#include "core/JsonDocument.h"
#include "core/qvUtf8String.h"

// How the records of the sequences are shared out among threads: runs of sequences are written
// apart on helper threads and appended in order, the same text as written on one thread.
struct SequenceWriteSplit {
    static constexpr unsigned kMostThreads = 4;
    // Runs written at once: 0 for one per processor, at most kMostThreads.
    unsigned threads = 0;
    // Fewer track items in all are written on the calling thread, as is everything while a log
    // line may be written (the log keeps the order of the records).
    size_t minTrackItems = 2000;
};
// ---- Main document: "MediaInfos", "TrackItemInfos", "Sequences", "ProjectItemInfos" ----------
// Written as a stream, member after member, without building the document first: the four
// members in this order inside the open root object, as the three top-level writers below
// write them one after the other. On a large project, and while no log line can be written,
// the project items are written on a helper thread and the sequences as SequenceWriteSplit says,
// while the calling thread writes the medias: the text is the same.
void addProjectInfosMembersToJSON(ProjectInfos& infos, JsonStreamWriter& out, const SequenceWriteSplit& split = {});
void addMediaInfosToJSON(ProjectInfos& infos, JsonStreamWriter& out);
// "TrackItemInfos" then "Sequences": the used sequences that are neither merged clips nor
// graphic references, and the track items of their video and audio tracks.
void addSequencesToJSON(ProjectInfos& infos, JsonStreamWriter& out, const SequenceWriteSplit& split = {});
void addProjectItemInfosToJSON(ProjectInfos& infos, JsonStreamWriter& out);
// "effects", "projectItemDeps" and "sequenceDeps", each only when not empty.
void addEffectsToJSON(JsonStreamWriter& out, const std::vector<EffectInfos>& effects);
// The transform members of a track item (qvWarpAllInfos).
void fillQvWarpTrackItemInfosJson(JsonStreamWriter& out, const std::shared_ptr<TrackItemInfos>& trackItem);
// "Progressive Scan", "Upper Field First", "Lower Field First", "Unknown", else the number.
qvUtf8String getFieldTypeName(uint8_t fieldType);

// ---- Bins document: {"BinsInfos": {"PrProjXMLInfos": {...}}} --------------------------------

// Written as a stream, as the main document is: the "BinsInfos" member inside the open root
// object. Root bins first, then every other bin, each pass in map order. A bin entry whose
// target is gone is logged at ERR and left out.
void addBinsInfosToJSON(ProjectInfos& infos, JsonStreamWriter& out);

// ---- Sequence-tree document: {"SequenceTree": [...]} -----------------------------------------

// One node per top-level sequence (not a merged clip, graphic reference or remix sequence, and
// nested nowhere), used or not, with its nested sequences below it.
// Starts with checkSequenceTreeSize.
void addSequenceTreeToJSON(ProjectInfos& infos, JsonDocument& document);
// Counts the nodes of the sequence tree without building it (each sequence once) and throws
// std::runtime_error("recursiveSequenceTree too many nodes!") past 1,000,000, so that a command
// can refuse such a tree before it writes anything.
void checkSequenceTreeSize(const ProjectInfos& infos);
// Fills node for sequence and its subtree. A node deeper than 10000 levels below the top
// throws std::runtime_error("recursiveSequenceTree recursive level too high!"); the walk uses
// its own stack, so a deep tree never exhausts the thread's stack. With writtenNodes, the nodes
// written are counted there, and past 1,000,000 (over every call sharing the count) it throws
// std::runtime_error("recursiveSequenceTree too many nodes!").
void recursiveSequenceTree(int depth, JsonDocument& document, JsonValue& node,
                           const std::shared_ptr<SequenceInfos>& sequence, size_t* writtenNodes = nullptr);
