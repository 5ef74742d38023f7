/*
 * Replaces media paths in a project in two passes. Between the passes, getMediaPathsToReplace
 * takes each bound replaceMediaPath action and refuses an output path the XML cannot hold. It
 * enters a FileProjectItem or no-project-item record as it is, and otherwise walks the item's
 * master clip, sequences included, to its Media elements. Every Media whose normalised path equals
 * the action's input is entered under kReplaceMediaPath. In the second pass the Media handler and
 * the FileProjectItem handler look up each element's ObjectID in that table and rewrite the path
 * values of its lines in place, and the Media handler also drops media-history lines when
 * removeMediaHistory is set.
 */
#include "rewrite/prprojXML_MediaPathFix.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "prproj/timelineTools.h"
#include "core/qvLogging.h"
#include "core/utf8Validity.h"
#include "prproj/prprojXML_Tools.h"
#include "prproj/prprojXML_WellFormedness.h"

namespace {

// Media handler line counter: no path line seen yet, the element kept, the element rewritten.
constexpr int kUndecided = 0;
// kKept also covers an element with no entry or with a failed first path line: its later path
// lines are then skipped.
constexpr int kKept = 1;
constexpr int kRewritten = 2;

// The member's value is taken up to the next double quote, which is why a new path holding a
// double quote is refused for JSON paths.
constexpr std::string_view kJsonPathStart = "\"mFilePath\":\"";

// Where a path value sits in a line: the value's text and its place, empty when not found.
struct PathValue {
    // Byte offset in the line where text begins; it stays 0, with an empty text, when nothing was
    // found.
    size_t start = 0;
    // A view into the line given to pathValue, usable only while that line is unchanged.
    std::string_view text;
    bool inJson = false;  // the mFilePath member of a JSON value
    // An element with an empty value, such as <FilePath></FilePath>, counts as not found.
    bool found() const { return !text.empty(); }
};

// The value between the markers; with allowJson, a value starting with "{" is narrowed to its
// mFilePath member when that is not empty.
PathValue pathValue(std::string_view line, std::string_view start, std::string_view end, bool allowJson) {
    PathValue value;
    const size_t open = findInLine(line, start);
    if (open == std::string_view::npos) return value;
    const size_t from = open + start.size();
    // The end tag is searched only after the start tag, so the value is the text between the first
    // start tag and the end tag that follows it.
    const size_t close = findInLine(line, end, from);
    if (close == std::string_view::npos) return value;
    value.start = from;
    value.text = line.substr(from, close - from);
    // Example: <FilePath>{"mFilePath":"/a b.mov","mOther":1}</FilePath> gives the text /a b.mov
    // with inJson set; with an empty mFilePath the check memberEnd > memberFrom keeps the whole
    // JSON text as the value, and inJson stays false.
    if (allowJson && !value.text.empty() && value.text.front() == '{') {
        // The member is searched in the whole line.
        const size_t member = findInLine(line, kJsonPathStart);
        if (member != std::string_view::npos) {
            const size_t memberFrom = member + kJsonPathStart.size();
            const size_t memberEnd = line.find('"', memberFrom);
            if (memberEnd != std::string_view::npos && memberEnd > memberFrom) {
                value.start = memberFrom;
                value.text = line.substr(memberFrom, memberEnd - memberFrom);
                value.inJson = true;
            }
        }
    }
    return value;
}

// Replaces every occurrence of the value's text inside the element's value by `to`. The markup
// around it is left alone even when it holds the same text (a path such as "a" or "Path").
void replaceValue(std::string& line, std::string_view start, std::string_view end, const PathValue& value,
                  const std::string& to) {
    // The tags are found again in the line being edited; without the start tag the edit begins at
    // the value's recorded offset, and without the end tag it runs to the line's end.
    const size_t open = findInLine(line, start);
    const size_t from = open == std::string_view::npos ? value.start : open + start.size();
    size_t close = findInLine(line, end, from);
    if (close == std::string_view::npos) close = line.size();
    std::string inner = line.substr(from, close - from);
    // Example: the inner text Path with the old text Path and to set to N gives
    // <FilePath>N</FilePath>, while the tag names keep their Path.
    ReplaceAll(inner, std::string(value.text), to);
    line.replace(from, close - from, inner);
}

// Why the new path cannot be written into the project, or empty. Every control character is
// refused, tab included: no file path holds one (a NUL refused the action as it was read).
std::string_view refusedOutputFile(std::string_view path) {
    // Bytes at 0x80 and above pass this check, so UTF-8 text of other scripts is left to
    // xmlTextFault.
    if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return "holds a control character";
    // xmlTextFault gives the reason the text cannot be XML text, empty when it can; a non-empty
    // reason makes the caller skip the action.
    return xmlTextFault(path);
}

// The actions that a line of theirs could not take: they stay without success whatever their
// other elements do.
class FailedActions {
public:
    // The action is recorded by address, so a later succeed from any element leaves it failed;
    // success is also cleared at once in case an earlier element had set it.
    void fail(PrProjAction& action, const qvUtf8String& objectID) {
        QV_LOG(qvLogLevels::ERR,
               "Impossible to replace Media - Tag ID : " + objectID + " - its path line is not valid UTF-8");
        // The pointers do not own the actions; the actions must stay alive as long as this object,
        // which lives inside a handler.
        failed_.push_back(&action);
        action.success = false;
    }
    void succeed(PrProjAction& action) const {
        if (std::find(failed_.begin(), failed_.end(), &action) == failed_.end()) action.success = true;
    }

private:
    std::vector<const PrProjAction*> failed_;
};

// The path as written into the XML, separators following the old value's; inside a JSON string
// a backslash is escaped as JSON requires (double quotes and control characters never get here).
std::string xmlPathLike(const PathValue& old, const std::string& path) {
    std::string text = path;
    // The second argument asks for backslash separators when the old value holds any. Per the
    // tests, D:/x/y.mov becomes D:\x\y.mov next to an old backslash path, an old slash path turns
    // backslashes into slashes, and & becomes &amp;.
    prepareMediaPathForXML(text, old.text.find('\\') != std::string_view::npos);
    if (!old.inJson) return text;
    std::string escaped;
    escaped.reserve(text.size());
    // Example: D:\z.mov becomes D:\\z.mov inside the JSON string.
    for (char c : text) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Collects the media sources of one master clip met inside sequence; a clip whose source is a
// sequence goes no further and ends the run when sequence is a merged clip.
void appendMediaSources(const MasterClipXMLInfos& master, bool logMediaSource,
                        std::vector<std::shared_ptr<MediaSourceXMLInfos>>& mediaSources,
                        const SequenceXMLInfos& sequence) {
    for (const auto& clipRef : master.Clip_ObjectRefs) {
        auto clip = validRef(clipRef, true);
        if (!clip) continue;
        if (auto source = validRef(clip->MediaSource_ObjectRef, logMediaSource)) {
            mediaSources.push_back(source);
            continue;
        }
        auto nested = validRef(clip->SequenceSource_ObjectRef, true);
        if (!nested) continue;
        // The exception leaves the caller's vectors holding whatever was appended before it.
        if (sequence.IsMergedClip) {
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, "getMediaSourceFromProjectItem",
                      qvUtf8String("We do not support Sequence kind inside Merged Clips !"));
            throw std::runtime_error("ERROR - Sequence kind inside Merged Clip");
        }
        QV_LOG_AS(qvLogLevels::WARN, __FILE__, "getMediaSourceFromProjectItem",
                  "Sequence kind inside Sequence " + sequence.ObjectID + " skipped : " + nested->ObjectID);
    }
}

}  // namespace

void getMediaSourceFromProjectItem(const ProjectInfosXML& /*model*/,
                                   const std::shared_ptr<ClipProjectItemXMLInfos>& projectItem,
                                   std::vector<std::shared_ptr<MediaSourceXMLInfos>>& mediaSources,
                                   std::vector<std::shared_ptr<SequenceSourceXMLInfos>>& sequenceSources) {
    auto master = validRef(projectItem->MasterClip_ObjectURef, true);
    if (!master) return;
    for (const auto& clipRef : master->Clip_ObjectRefs) {
        auto clip = validRef(clipRef, true);
        if (!clip) continue;
        // A clip with a media source contributes it and is not examined for a sequence source.
        if (auto source = validRef(clip->MediaSource_ObjectRef, false)) {
            mediaSources.push_back(source);
            continue;
        }
        auto sequenceSource = validRef(clip->SequenceSource_ObjectRef, true);
        if (!sequenceSource) continue;
        // The sequence source itself is listed even when its sequence cannot be reached.
        sequenceSources.push_back(sequenceSource);
        auto sequence = validRef(sequenceSource->Sequence_ObjectURef, true);
        if (!sequence) continue;
        // Each clip track item of the sequence leads through its subclip to a master clip whose
        // media sources are appended; this goes one level down only, since appendMediaSources
        // follows no sequence source.
        forEachClipTrackItem(*sequence, 0, false, [&](const ClipTrackItemXMLInfos& item) {
            auto subClip = validRef(item.SubClip_ObjectRef, true);
            if (!subClip) return;
            if (auto itemMaster = validRef(subClip->MasterClip_ObjectURef, true))
                appendMediaSources(*itemMaster, true, mediaSources, *sequence);
        });
    }
}

qvUtf8String normalisedMediaPath(const MediaXMLInfos& media) {
    // A copy: the model keeps the path as read, so every action compares with the same text.
    std::string path = media.FilePath;
    // Per the tests, a backslash path and the same path written with slashes compare equal after
    // this step.
    processMediaPath(path);
    return qvUtf8String(path);
}

QvResult getMediaPathsToReplace(std::shared_ptr<ProjectInfosXML> model, ReplaceAndFixActions& actions) {
    auto& entered = actions.objectIDToAction[kReplaceMediaPath];
    for (const auto& [record, actionPtr] : actions.xmlInfosToAction[kReplaceMediaPath]) {
        auto& action = static_cast<ReplaceAction&>(*actionPtr);
        // A refused action enters nothing and keeps its success unset; no media is looked up for
        // it.
        if (const std::string_view reason = refusedOutputFile(action.output_file); !reason.empty()) {
            QV_LOG(qvLogLevels::ERR, "Impossible to replace Media - output_file " + std::string(reason) + " : " +
                                         toValidUtf8(action.output_file));
            continue;
        }
        // Here the bound record is the element to rewrite, a Media found by its path or a
        // FileProjectItem, so its ObjectID is entered as it is.
        if (action.kind == kKindNoProjectItem || action.isFileProjectItem) {
            entered.set(record->ObjectID, actionPtr);
            continue;
        }
        std::vector<std::shared_ptr<MediaSourceXMLInfos>> mediaSources;
        std::vector<std::shared_ptr<SequenceSourceXMLInfos>> sequenceSources;
        // One media can be reached through several sources, such as a video and an audio source,
        // so the same ObjectID may be entered more than once with the same action.
        getMediaSourceFromProjectItem(*model, std::static_pointer_cast<ClipProjectItemXMLInfos>(record), mediaSources,
                                      sequenceSources);
        for (const auto& source : mediaSources) {
            auto media = validRef(source->Media_ObjectURef, true);
            if (!media) continue;
            const qvUtf8String path = normalisedMediaPath(*media);
            // If a later action enters the same media, set replaces the entry and only that later
            // action can succeed.
            if (path == action.input_file) {
                // The path sits in a JSON text when the model marked FilePath as JSON or when
                // ActualMediaFilePath starts with a brace.
                const bool jsonPath = media->FilePathIsJson || media->ActualMediaFilePath.starts_with("{");
                if (jsonPath && action.output_file.find('"') != std::string::npos) {
                    QV_LOG(qvLogLevels::ERR, "Impossible to replace Media " + media->ObjectID +
                                                 " - its path is a JSON text and output_file holds a double quote : " +
                                                 action.output_file);
                    continue;
                }
                entered.set(media->ObjectID, actionPtr);
            } else if (path == action.output_file) {
                action.success = true;
            }
        }
    }
    return QvResult();
}

TagCallback makeMediaReplaceHandler(ReplaceAndFixActions& actions) {
    // newPath, current and failed are captured by value into a mutable lambda, so they live in the
    // returned callable and carry from one call to the next, newPath and current from an element's
    // deciding line to its later path lines.
    qvUtf8String newPath;
    PrProjAction* current = nullptr;  // the action of the element being rewritten
    FailedActions failed;
    return [&actions, newPath, current, failed](std::shared_ptr<ProjectInfosXML>, int, qvUtf8String& line,
                                                const qvUtf8String& objectID, bool isBegin, int& lineCounter,
                                                bool& removeLine) mutable {
        if (isBegin) return;
        // One kind of path is taken per line, in this order: FilePath, then RelativePath, then
        // ActualMediaFilePath; the first one found hides the others.
        const PathValue filePath = pathValue(line, "<FilePath>", "</FilePath>", true);
        const PathValue relativePath =
            filePath.found() ? PathValue() : pathValue(line, "<RelativePath>", "</RelativePath>", false);
        const PathValue actualPath = filePath.found() || relativePath.found()
                                         ? PathValue()
                                         : pathValue(line, "<ActualMediaFilePath>", "</ActualMediaFilePath>", true);
        if (!filePath.found() && !relativePath.found() && !actualPath.found()) {
            // History lines are removed for every Media element, entered or not, and the global
            // action succeeds only when at least one such line goes.
            if (actions.globalFlags.test(kRemoveMediaHistory) &&
                findInLine(line, "<MediaFileHistory") != std::string::npos) {
                removeLine = true;
                (*actions.globalActions)[kRemoveMediaHistory]->success = true;
            }
            return;
        }
        // lineCounter is kept per element by the caller; the element's first path line, of
        // whichever kind, decides for all its later ones.
        if (lineCounter == kKept) return;
        if (lineCounter == kUndecided) {
            lineCounter = kKept;
            PrProjActionPtr* entry = actions.objectIDToAction[kReplaceMediaPath].find(objectID);
            if (entry == nullptr) return;
            auto& action = static_cast<ReplaceAction&>(**entry);
            // A first path line that is not valid UTF-8 fails the action and leaves the counter at
            // kKept, so none of this element's lines are edited.
            if (!isValidUtf8(line)) return failed.fail(action, objectID);
            QV_LOG(qvLogLevels::INFO, "Replacing Media - Tag ID : " + objectID);
            // A succeed that follows a failure elsewhere still leaves the action failed.
            failed.succeed(action);
            lineCounter = kRewritten;
            current = &action;
            newPath = action.output_file;
            QV_LOG(qvLogLevels::INFO, "    - New Output will be : " + newPath);
        }
        // Only a RelativePath line gets here without the other two, so every relative path of a
        // rewritten element is dropped.
        if (!filePath.found() && !actualPath.found()) {
            removeLine = true;
            return;
        }
        // On a later path line current is this element's action; an invalid line is left as it is
        // and the action stays failed, while the element's remaining lines are still rewritten.
        if (!isValidUtf8(line)) return failed.fail(*current, objectID);
        const bool isFilePath = filePath.found();
        const PathValue& old = isFilePath ? filePath : actualPath;
        QV_LOG(qvLogLevels::INFO, isFilePath ? "    - Old FilePath was : " + std::string(old.text)
                                             : "    - Old ActualMediaPath was : " + std::string(old.text));
        const std::string oldText(old.text);
        // Separators and escaping follow this line's old value, so FilePath and
        // ActualMediaFilePath may each get a different form of the same new path.
        const std::string newText = xmlPathLike(old, newPath);
        if (isFilePath)
            replaceValue(line, "<FilePath>", "</FilePath>", old, newText);
        else
            replaceValue(line, "<ActualMediaFilePath>", "</ActualMediaFilePath>", old, newText);
    };
}

TagCallback makeFileProjectItemReplaceHandler(ReplaceAndFixActions& actions) {
    FailedActions failed;
    return [&actions, failed](std::shared_ptr<ProjectInfosXML>, int, qvUtf8String& line, const qvUtf8String& objectID,
                              bool isBegin, int&, bool&) mutable {
        if (isBegin) return;
        // No JSON form here: a FullPath value is taken whole.
        const PathValue fullPath = pathValue(line, "<FullPath>", "</FullPath>", false);
        if (!fullPath.found()) return;
        PrProjActionPtr* entry = actions.objectIDToAction[kReplaceMediaPath].find(objectID);
        // Every FullPath line of an entered element is rewritten; this handler keeps no
        // per-element counter.
        if (entry == nullptr) return;
        auto& action = static_cast<ReplaceAction&>(**entry);
        if (!isValidUtf8(line)) return failed.fail(action, objectID);
        QV_LOG(qvLogLevels::INFO, "Replacing Media - Tag ID : " + objectID);
        failed.succeed(action);
        const std::string newText = xmlPathLike(fullPath, action.output_file);
        QV_LOG(qvLogLevels::INFO, "    - Old FilePath was : " + std::string(fullPath.text));
        QV_LOG(qvLogLevels::INFO, "    - New Output will be : " + newText);
        replaceValue(line, "<FullPath>", "</FullPath>", fullPath, newText);
    };
}
