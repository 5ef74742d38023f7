/*
 * Rewrites an extracted project XML in two streamed passes, driven by two ordered tables of rows.
 * A handler row names an element, the attribute that identifies it and a condition on the actions;
 * a preparation row pairs a condition with a step that runs between the passes. rewriteBothPasses
 * runs the readers to fill a shared ProjectInfosXML model. It then expands and binds the actions
 * to that model and runs the matching preparations. Finally it copies the XML again through the
 * handlers, which were built before pass 1 from the same actions and context. The file overload
 * also sizes the output buffer from the input size.
 */
#include "rewrite/prprojXML_ReplaceMediaAndFix.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "prproj/xmlProgressCallback.h"
#include "prproj/prprojXML_MergedClipMaps.h"
#include "core/FileOperations.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Registration.h"
#include "rewrite/prprojXML_ActionResolution.h"
#include "rewrite/prprojXML_AudioChannelGroupsRestore.h"
#include "rewrite/prprojXML_KeyframesFix.h"
#include "rewrite/prprojXML_MarkerFix.h"
#include "rewrite/prprojXML_MediaPathFix.h"
#include "rewrite/prprojXML_ProductionRefFix.h"
#include "rewrite/prprojXML_SequenceTrackFix.h"
#include "rewrite/prprojXML_SubclipFix.h"
#include "rewrite/prprojXML_TrackItemFix.h"
#include "rewrite/prprojXML_UnMerge.h"

namespace {

// Closing quote and space: the end marker of the identifier value that follows the ObjectUID=" or
// ObjectID=" prefix.
constexpr const char* kIdSuffix = "\" ";
// Upper bound of the output buffer: 1,048,576 bytes.
constexpr size_t kOutputBufferSize = size_t(1) << 20;
// Lower bound of the output buffer: 4,096 bytes.
constexpr size_t kSmallestOutputBuffer = size_t(1) << 12;

bool present(const ReplaceAndFixActions& actions, int type) { return actions.hasActionType.test(size_t(type)); }
bool globalSet(const ReplaceAndFixActions& actions, int global) { return actions.globalFlags.test(size_t(global)); }

// The types are copied into a vector captured by value, because the initializer_list's array ends
// with this call while the returned condition is kept in static rows. The condition is true when
// any listed type is present; with an empty list it is always false.
auto whenPresent(std::initializer_list<int> types) {
    std::vector<int> list(types);
    return [list](const ReplaceAndFixActions& actions) {
        for (int type : list)
            if (present(actions, type)) return true;
        return false;
    };
}

// True for a per-clip unmerge action or for the global flag that unmerges every merged clip.
bool unmergeWanted(const ReplaceAndFixActions& actions) {
    return present(actions, kUnMergeClips) || globalSet(actions, kUnMergeClipsAll);
}

}  // namespace

// The rows are static and built on the first call only, so the local lambdas matter only then;
// their conditions are evaluated anew each time handlers are registered. Rows sharing a factory,
// such as keyframesHandler for the four component-param elements, are told apart only by their
// element and kind.
const std::vector<RewriteHandlerRow>& rewriteHandlerRows() {
    // Media elements are rewritten either to replace a path or to drop media history globally.
    const auto media = [](const ReplaceAndFixActions& actions) {
        return present(actions, kReplaceMediaPath) || globalSet(actions, kRemoveMediaHistory);
    };
    const auto keyframes = whenPresent({kFixKeyFramesProjectItem, kFixKeyFramesTrackItem, kSetTrackItemInfos});
    const auto subclips = whenPresent({kFixSubclip, kFixHardSubclip});
    const auto sourceHandler = [](RewriteContext& context) { return makeSourceBoundaryHandler(context.actions); };
    const auto tracks = whenPresent({kSetSeqTrackOrder, kRemoveSequenceTrack});
    const auto productionRef = [](const ReplaceAndFixActions& actions) {
        return globalSet(actions, kFixProductionRef);
    };
    const auto trackGroupHandler = [](RewriteContext& context) { return makeTrackGroupHandler(context.actions); };
    const auto trackHandler = [](RewriteContext& context) { return makeTrackHandler(context.actions); };
    const auto keyframesHandler = [](RewriteContext& context) { return makeKeyframesHandler(context.actions); };
    const auto clipHandler = [](RewriteContext& context) { return makeClipHandler(context.actions); };
    // Order matters: a later row for the same element never sees lines an earlier row already
    // took. The table holds 21 rows, as the test checks.
    static const std::vector<RewriteHandlerRow> rows = {
        {"Media", true, 0, media, [](RewriteContext& context) { return makeMediaReplaceHandler(context.actions); },
         nullptr},
        {"FileProjectItem", true, 0, whenPresent({kReplaceMediaPath}),
         [](RewriteContext& context) { return makeFileProjectItemReplaceHandler(context.actions); }, nullptr},
        {"Marker", false, 3, whenPresent({kFixMarkersProjectItem}),
         [](RewriteContext& context) { return makeMarkerShiftHandler(context.actions); }, nullptr},
        {"VideoComponentParam", false, 0, keyframes, keyframesHandler, nullptr},
        {"AudioComponentParam", false, 1, keyframes, keyframesHandler, nullptr},
        {"PointComponentParam", false, 2, keyframes, keyframesHandler, nullptr},
        {"ArbVideoComponentParam", false, 3, keyframes, keyframesHandler, nullptr},
        {"VideoMediaSource", false, 0, subclips, sourceHandler, nullptr},
        {"AudioMediaSource", false, 1, subclips, sourceHandler, nullptr},
        {"AudioSequenceSource", false, 1, subclips, sourceHandler, nullptr},
        {"VideoSequenceSource", false, 0, subclips, sourceHandler, nullptr},
        // Sequence, MasterClip, SubClip and ClipChannelSerializer, registered together.
        {"", false, 0, unmergeWanted, nullptr,
         [](RewriteContext& context, std::vector<TagProcessed>& processors) {
             (void)addUnMergeTagProcessed(context.model, context.actions, processors);
         }},
        {"ClipChannelGroupVectorSerializer", false, 0, whenPresent({kRestoreAudioChannelGroups}),
         [](RewriteContext& context) { return makeChannelGroupHandler(context.actions); }, nullptr},
        {"ClipProjectItem", true, 0, productionRef,
         [](RewriteContext& context) { return makeClipProjectItemProductionRefHandler(context.actions); }, nullptr},
        {"VideoClip", false, 0, whenPresent({kFixHoldFrameTrackItem, kSetTrackItemInfos}), clipHandler, nullptr},
        {"AudioClip", false, 1, whenPresent({kSetTrackItemInfos}), clipHandler, nullptr},
        {"VideoTrackGroup", false, 0, tracks, trackGroupHandler, nullptr},
        {"AudioTrackGroup", false, 1, tracks, trackGroupHandler, nullptr},
        {"VideoClipTrack", true, 0, tracks, trackHandler, nullptr},
        {"AudioClipTrack", true, 1, tracks, trackHandler, nullptr},
        // After the unmerge row: with both registered, MasterClip elements go to clip unmerging.
        {"MasterClip", true, 0, productionRef,
         [](RewriteContext& context) { return makeMasterClipProductionRefHandler(context.actions); }, nullptr},
    };
    return rows;
}

const std::vector<RewritePreparationRow>& rewritePreparationRows() {
    // Each fix adds its preparation here, in this order: media paths (type 0), subclips (4),
    // hard subclips (5), keyframes (2 or 3), markers (1), hold frames (6), clip unmerging (7 or
    // unMergeClipsAll), track-item infos (8), track order (9), track removal (10), audio channel
    // groups (11).
    static const std::vector<RewritePreparationRow> rows = {
        {whenPresent({kReplaceMediaPath}), [](std::shared_ptr<ProjectInfosXML> infos, ReplaceAndFixActions& actions,
                                              const qvUtf8String&) { return getMediaPathsToReplace(infos, actions); }},
        {whenPresent({kFixSubclip}), [](std::shared_ptr<ProjectInfosXML> infos, ReplaceAndFixActions& actions,
                                        const qvUtf8String&) { return getSubclipsToFix(infos, actions); }},
        {whenPresent({kFixHardSubclip}), [](std::shared_ptr<ProjectInfosXML> infos, ReplaceAndFixActions& actions,
                                            const qvUtf8String&) { return getHardSubclipsToFix(infos, actions); }},
        {whenPresent({kFixKeyFramesProjectItem, kFixKeyFramesTrackItem}),
         [](auto model, ReplaceAndFixActions& actions, const qvUtf8String&) {
             // Generic lambdas like this one are instantiated by std::function with the
             // shared_ptr<ProjectInfosXML> parameter of prepare.
             return getKeyframesToFix(model, actions);
         }},
        {whenPresent({kFixMarkersProjectItem}),
         [](std::shared_ptr<ProjectInfosXML> infos, ReplaceAndFixActions& actions, const qvUtf8String&) {
             return getMarkersToFix(infos, actions);
         }},
        {whenPresent({kFixHoldFrameTrackItem}), [](auto model, ReplaceAndFixActions& actions,
                                                   const qvUtf8String&) { return getHoldFrameToFix(model, actions); }},
        {unmergeWanted, [](std::shared_ptr<ProjectInfosXML> infos, ReplaceAndFixActions& actions,
                           const qvUtf8String&) { return UnMerge_fillActions(infos, actions); }},
        // After the keyframes: the in-point change adds to the shifts they entered.
        {whenPresent({kSetTrackItemInfos}), [](auto model, ReplaceAndFixActions& actions,
                                               const qvUtf8String&) { return getTrackItemInfosToSet(model, actions); }},
        {whenPresent({kSetSeqTrackOrder}), [](std::shared_ptr<ProjectInfosXML> infos, ReplaceAndFixActions& actions,
                                              const qvUtf8String&) { return prepareSetSeqTrackOrder(infos, actions); }},
        {whenPresent({kRemoveSequenceTrack}),
         [](std::shared_ptr<ProjectInfosXML> infos, ReplaceAndFixActions& actions, const qvUtf8String&) {
             // getAudioChannelGroupsToRestore, in the next row, is stored directly, so its
             // signature must match prepare's exactly.
             return prepareRemoveSequenceTrack(infos, actions);
         }},
        {whenPresent({kRestoreAudioChannelGroups}), getAudioChannelGroupsToRestore},
    };
    return rows;
}

// Rows with addHandlers register all of their processors themselves and skip the single-element
// path, which is why the unmerge row can leave element empty. Rows with no makeHandler add nothing
// here, so those elements are copied unchanged in pass 2.
void addAllRewriteHandlerTagProcessed(RewriteContext& context, std::vector<TagProcessed>& processors) {
    for (const RewriteHandlerRow& row : rewriteHandlerRows()) {
        if (!row.registered(context.actions)) continue;
        if (row.addHandlers) {
            row.addHandlers(context, processors);
            continue;
        }
        if (!row.makeHandler) continue;
        // Copied into a std::string to build both patterns. The begin pattern keeps its trailing
        // space, so "<Media " does not match a longer tag name that starts with "Media".
        const std::string element = row.element;
        processors.emplace_back(context.model, row.kind, "<" + element + " ", "</" + element + ">",
                                row.byObjectUID ? "ObjectUID=\"" : "ObjectID=\"", kIdSuffix, row.makeHandler(context));
    }
}

namespace {

// On failure the error is logged and returned; a default QvResult means success.
QvResult openRewriteInput(const qvUtf8String& xmlInPath, platform::InputFile& input) {
    QV_LOG(qvLogLevels::INFO, qvUtf8String("Opening XML .."));
    if (openInputFile(xmlInPath, input).error) {
        QV_LOG(qvLogLevels::ERR, qvUtf8String("Impossible to open in XML Stream"));
        return QvResult("Impossible to open in XML Stream");
    }
    return QvResult();
}

// Both passes over the open input; the second writes the corrected XML into output.
QvResult rewriteBothPasses(platform::InputFile& input, const qvUtf8String& xmlInPath, std::ostream& output,
                           ReplaceAndFixActions& actions) {
    // The model starts empty. Readers fill it in pass 1, and the preparations and handlers read it
    // afterwards through the same shared pointer.
    RewriteContext context{actions, std::make_shared<ProjectInfosXML>()};
    std::vector<TagProcessed> readers;
    addAllRewriteReaderTagProcessed(context.model, readers, present(actions, kRestoreAudioChannelGroups),
                                    unmergeWanted(actions) || present(actions, kRestoreAudioChannelGroups));
    std::vector<TagProcessed> handlers;
    // Handlers are chosen here, before pass 1 and before the global unmerge is expanded;
    // unmergeWanted also checks the global flag, so the unmerge row is registered either way.
    addAllRewriteHandlerTagProcessed(context, handlers);

    const auto totalSize = static_cast<float>(input.info().size);
    // Both callbacks share the last printed value, so pass 2 continues from where pass 1 stopped.
    // With scale 0.5 and offsets 0 and 0.5, the midpoint of pass 2 reports 0.75.
    auto lastPrinted = std::make_shared<float>(0.0f);
    xmlProgressCallback readingProgress(std::cout, 0.5f, 0.0f, lastPrinted);
    xmlProgressCallback writingProgress(std::cout, 0.5f, 0.5f, lastPrinted);

    // A null output makes pass 1 read only; nothing is written.
    QvResult result = processPrProjXMLFile(input, totalSize, nullptr, readers, readingProgress);
    if (result.error) return result;
    // The readers are not used again, so they are released before the preparations and pass 2.
    readers.clear();

    generateMergedClipsSpecialInfos(*context.model);
    // Turns "unMergeClipsAll" into one action per merged clip, bound below like the others.
    (void)UnMerge_fromGlobalToIndividualActions(context.model, actions);
    // Actions it cannot bind stay unbound and are reported by their own preparation.
    (void)resolveActionsToXMLInfos(*context.model, actions);
    // Conditions are checked only now, after the expansion and binding above, in table order. The
    // first failing preparation returns before pass 2, leaving the output unwritten.
    for (const RewritePreparationRow& row : rewritePreparationRows()) {
        if (!row.condition(actions)) continue;
        result = row.prepare(context.model, actions, xmlInPath);
        if (result.error) return result;
    }

    // Pass 2 reads the same input and writes into output.
    result = processPrProjXMLFile(input, totalSize, &output, handlers, writingProgress);
    input.close();
    output.flush();
    // Write errors can show only after the flush. An error from pass 2 is returned in preference
    // to the stream's failure.
    if (!result.error && output.fail()) return QvResult("Impossible to write Output XML Stream");
    return result;
}

}  // namespace

// The buffer is its input size plus one, clamped to [4096, 1 MiB]. A 100-byte input gets 4,096
// bytes, a 10,000-byte one gets 10,001, and a 5 MB one gets 1,048,576. A negative size counts as
// 0.
QvResult replaceMediaAndFixPrProjXML(const qvUtf8String& xmlInPath, const qvUtf8String& xmlOutPath,
                                     ReplaceAndFixActions& actions) {
    platform::InputFile input;
    if (QvResult opened = openRewriteInput(xmlInPath, input); opened.error) return opened;
    // Not cleared: the stream fills it before it writes it. A small project's output needs no more
    // than its size.
    const size_t outputBufferSize = std::clamp<size_t>(static_cast<size_t>(std::max<int64_t>(input.info().size, 0)) + 1,
                                                       kSmallestOutputBuffer, kOutputBufferSize);
    // Declared before output, so it is destroyed after the stream that writes into it.
    auto outputBuffer = std::make_unique_for_overwrite<char[]>(outputBufferSize);
    std::ofstream output;
    // The buffer is set before the file is opened, when a filebuf still accepts it.
    output.rdbuf()->pubsetbuf(outputBuffer.get(), static_cast<std::streamsize>(outputBufferSize));
    // Truncation empties an existing file, so a failed run leaves no stale content.
    openOutputFileStream(output, xmlOutPath, std::ios_base::binary | std::ios_base::trunc);
    if (!output.is_open()) {
        QV_LOG(qvLogLevels::ERR, qvUtf8String("Impossible to open out XML Stream"));
        return QvResult("Impossible to open out XML Stream");
    }
    const QvResult result = rewriteBothPasses(input, xmlInPath, output, actions);
    // Closing flushes the last buffered bytes; the failure check after it catches errors from that
    // final write.
    output.close();
    if (!result.error && output.fail()) return QvResult("Impossible to write Output XML Stream");
    return result;
}

// The caller keeps ownership of output; it is only flushed, never closed.
QvResult replaceMediaAndFixPrProjXML(const qvUtf8String& xmlInPath, std::ostream& output,
                                     ReplaceAndFixActions& actions) {
    platform::InputFile input;
    if (QvResult opened = openRewriteInput(xmlInPath, input); opened.error) return opened;
    return rewriteBothPasses(input, xmlInPath, output, actions);
}
