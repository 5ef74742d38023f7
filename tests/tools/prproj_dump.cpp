// Test-only tool: reads a project XML with the analysis processors and prints the whole model,
// one map after another, records sorted by identifier, references shown by identifier.
//
//   prproj_dump [--channels] [--no-ids] [--counts] file.xml
//
// --channels registers the audio-channel family, --no-ids clears fillPrProIDs, --counts prints
// only the per-map counts. Exit code 0 after a complete read; 2 when the reading threw (the
// exception and the model read so far are printed); 1 on a usage or open error.

#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <locale>
#include <stdexcept>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "prproj/prprojXML_EffectValues.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_Registration.h"
#include "prproj/prprojXML_TagProcessed.h"
#include "platform/inputFile.h"

namespace {

// Quotes text for the dump: a quote or backslash gets a backslash, each control byte and DEL
// become \x and two hex digits, so a tab prints as \x09, and bytes of 0x80 and above pass through
// unchanged.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Reading the bytes as unsigned char keeps bytes above 0x7F from comparing as negative and
    // landing in the control-byte branch.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A reference as its target's identifier; "-" when never set, "<expired>" when its target is gone.
template <typename T>
std::string refText(const std::weak_ptr<T>& ref) {
    // A live target prints as its ObjectID.
    if (auto record = ref.lock()) return record->ObjectID;
    const std::weak_ptr<T> unset;
    // Two weak pointers with neither ordered before the other share an owner; sharing the owner of
    // an empty weak pointer means this one was never pointed at anything, while an expired one
    // keeps its former owner and so compares differently.
    const bool neverSet = !ref.owner_before(unset) && !unset.owner_before(ref);
    return neverSet ? "-" : "<expired>";
}

template <typename T>
std::string refList(const std::vector<std::weak_ptr<T>>& refs) {
    std::string out = "[";
    for (size_t i = 0; i < refs.size(); ++i)
        out += (i ? ", " : "") + refText(refs[i]);
    return out + "]";
}

template <typename T>
std::string indexedRefList(const std::vector<IndexedXMLRef<T>>& refs) {
    std::string out = "[";
    for (size_t i = 0; i < refs.size(); ++i)
        out += (i ? ", " : "") + std::to_string(refs[i].first) + ":" + refText(refs[i].second);
    return out + "]";
}

template <typename Container>
std::string numberList(const Container& values) {
    std::string out = "[";
    bool first = true;
    for (auto value : values) {
        out += (first ? "" : ", ") + std::to_string(value);
        first = false;
    }
    return out + "]";
}

// Prints "  name = value" lines for one record.
class RecordPrinter {
public:
    // The printer only refers to the stream, so the stream must outlive it; every method returns
    // the printer, so the fields of a record are chained in one statement.
    explicit RecordPrinter(std::ostream& os) : os_(os) {}

    RecordPrinter& text(const char* name, const std::string& value) { return line(name, quoted(value)); }
    RecordPrinter& flag(const char* name, bool value) { return line(name, value ? "true" : "false"); }
    template <typename N>
    RecordPrinter& number(const char* name, N value) {
        // Numbers go through std::to_string, so floating fields print with six decimals, unlike
        // the effect values, which use formatValue.
        return line(name, std::to_string(value));
    }
    template <typename T>
    RecordPrinter& ref(const char* name, const std::weak_ptr<T>& value) {
        return line(name, refText(value));
    }
    template <typename T>
    RecordPrinter& refs(const char* name, const std::vector<std::weak_ptr<T>>& value) {
        return line(name, refList(value));
    }
    template <typename T>
    RecordPrinter& indexedRefs(const char* name, const std::vector<IndexedXMLRef<T>>& value) {
        return line(name, indexedRefList(value));
    }
    template <typename C>
    RecordPrinter& numbers(const char* name, const C& value) {
        return line(name, numberList(value));
    }

    // Each field becomes one line, indented by two spaces under the record's quoted identifier,
    // e.g. Name = "Clip 1".
    RecordPrinter& line(const char* name, const std::string& value) {
        os_ << "  " << name << " = " << value << "\n";
        return *this;
    }

private:
    std::ostream& os_;
};

// The bin's Items print inline as index:"value" pairs in the container's iteration order, e.g.
// {0:"a", 3:"b"}.
void print(RecordPrinter& p, const BinProjectItemXMLInfos& r) {
    std::string items = "{";
    bool first = true;
    for (const auto& [index, value] : r.Items) {
        items += (first ? "" : ", ") + std::to_string(index) + ":" + quoted(value);
        first = false;
    }
    items += "}";
    p.flag("isRoot", r.isRoot)
        .flag("isSmartBin", r.isSmartBin)
        .text("ID", r.ID)
        .text("Name", r.Name)
        .line("Items", items);
}
void print(RecordPrinter& p, const FileProjectItemXMLInfos& r) {
    p.text("ID", r.ID).text("Name", r.Name).text("FullPath", r.FullPath);
}
void print(RecordPrinter& p, const CompoundProjectItemXMLInfos& r) {
    // A compound item carries no identifier or name of its own here, only its three kinds of
    // reference.
    p.ref("EditingProjectItem_ObjectURef", r.EditingProjectItem_ObjectURef)
        .ref("MediaProjectItem_ObjectURef", r.MediaProjectItem_ObjectURef)
        .refs("AdditionalProjectItem_ObjectURefs", r.AdditionalProjectItem_ObjectURefs);
}
void print(RecordPrinter& p, const ClipProjectItemXMLInfos& r) {
    p.text("ID", r.ID)
        .text("Name", r.Name)
        .ref("MasterClip_ObjectURef", r.MasterClip_ObjectURef)
        .flag("isStyle", r.isStyle)
        .flag("isPreset", r.isPreset)
        .flag("ReferenceClip", r.ReferenceClip)
        .text("Label", r.Label)
        .ref("compoundProjectItem", r.compoundProjectItem);
}
void print(RecordPrinter& p, const MasterClipXMLInfos& r) {
    p.text("Name", r.Name)
        .refs("Clip_ObjectRefs", r.Clip_ObjectRefs)
        .ref("VideoComponentChain_ObjectRef", r.VideoComponentChain_ObjectRef)
        .refs("AudioComponentChain_ObjectRefs", r.AudioComponentChain_ObjectRefs)
        .flag("MulticamEnabled", r.MulticamEnabled)
        .flag("IsComponentMasterClip", r.IsComponentMasterClip)
        .text("ComponentMasterClipOriginalName", r.ComponentMasterClipOriginalName)
        .flag("hasVariables", r.hasVariables)
        .ref("AudioClipChannelGroups_ObjectRef", r.AudioClipChannelGroups_ObjectRef)
        .refs("clipProjectItems", r.clipProjectItems)
        .refs("subClips", r.subClips);
}
void print(RecordPrinter& p, const MarkersXMLInfos& r) { p.refs("Second_ObjectRefs", r.Second_ObjectRefs); }
void print(RecordPrinter& p, const MarkerXMLInfos& r) { p.number("mStartTimeTicks", r.mStartTimeTicks); }
void print(RecordPrinter& p, const ComponentChainXMLInfos& r) {
    p.flag("isAudio", r.isAudio)
        .number("ChannelType", r.ChannelType)
        .refs("Component_ObjectRefs", r.Component_ObjectRefs);
}
void print(RecordPrinter& p, const FilterComponentXMLInfos& r) {
    p.text("DisplayName", r.DisplayName)
        .flag("Bypass", r.Bypass)
        .text("MatchName", r.MatchName)
        .text("FilterMatchName", r.FilterMatchName)
        .text("VideoFilterType", r.VideoFilterType)
        .ref("ParentStyle_ObjectURef", r.ParentStyle_ObjectURef)
        .refs("mediaDependencies", r.mediaDependencies)
        .refs("Param_ObjectRefs", r.Param_ObjectRefs)
        .refs("SubComponent_ObjectRefs", r.SubComponent_ObjectRefs)
        .flag("isCompound", r.isCompound)
        .ref("Components_ObjectRef", r.Components_ObjectRef);
}
void print(RecordPrinter& p, const ComponentParamXMLInfos& r) {
    p.text("ParameterID", r.ParameterID)
        .text("Name", r.Name)
        .text("Keyframes", r.Keyframes)
        .text("ParameterControlType", r.ParameterControlType)
        .text("StartKeyframe", r.StartKeyframe)
        .flag("hasStartKeyframeValue", r.hasStartKeyframeValue)
        .flag("IsTimeVarying", r.IsTimeVarying);
}
// TimeRemapping_ObjectRef goes through text(), so it prints quoted as a string and is not resolved
// to a target like the other references.
void print(RecordPrinter& p, const ClipXMLInfos& r) {
    p.number("kind", r.kind)
        .text("ClipID", r.ClipID)
        .ref("MediaSource_ObjectRef", r.MediaSource_ObjectRef)
        .ref("SequenceSource_ObjectRef", r.SequenceSource_ObjectRef)
        .number("InPoint", r.InPoint)
        .number("OutPoint", r.OutPoint)
        .text("AudioChannelLayout", r.AudioChannelLayout)
        .text("PlaybackSpeed", r.PlaybackSpeed)
        .text("TimeRemapping_ObjectRef", r.TimeRemapping_ObjectRef)
        .flag("PlayBackwards", r.PlayBackwards)
        .flag("IsMulticam", r.IsMulticam)
        .number("SelectedTrackIndex", r.SelectedTrackIndex)
        .ref("Markers_ObjectRef", r.Markers_ObjectRef)
        .text("LabelName", r.LabelName)
        .text("FrameHold", r.FrameHold)
        .number("FrameHoldStart", r.FrameHoldStart)
        .ref("OriginalChildClip_ObjectRef", r.OriginalChildClip_ObjectRef)
        .flag("AdjustmentLayer", r.AdjustmentLayer)
        .text("Gain", r.Gain);
}
void print(RecordPrinter& p, const SequenceSourceXMLInfos& r) {
    p.ref("Sequence_ObjectURef", r.Sequence_ObjectURef)
        .number("OriginalDuration", r.OriginalDuration)
        .number("StartBoundary", r.StartBoundary)
        .number("EndBoundary", r.EndBoundary)
        .flag("BoundariesAreHard", r.BoundariesAreHard)
        .ref("ProxyMedia_ObjectURef", r.ProxyMedia_ObjectURef);
}
void print(RecordPrinter& p, const SequenceXMLInfos& r) {
    p.text("Name", r.Name)
        .refs("TrackGroup_ObjectRefs", r.TrackGroup_ObjectRefs)
        .flag("IsMergedClip", r.IsMergedClip)
        .refs("PersistentGroup_ObjectRefs", r.PersistentGroup_ObjectRefs);
}
// PixelAspectRatio and FrameRect print as number lists; the two indexed lists print as
// index:identifier pairs.
void print(RecordPrinter& p, const TrackGroupXMLInfos& r) {
    p.number("kind", r.kind)
        .number("FrameRate", r.FrameRate)
        .numbers("PixelAspectRatio", r.PixelAspectRatio)
        .numbers("FrameRect", r.FrameRect)
        .number("FieldType", r.FieldType)
        .text("WorkingColorSpace", r.WorkingColorSpace)
        .indexedRefs("Track_ObjectURefs", r.Track_ObjectURefs)
        .indexedRefs("PreviewItem_ObjectRefs", r.PreviewItem_ObjectRefs);
}
// Solo is widened to int before std::to_string; the parent style goes through text(), so it prints
// quoted and is not resolved as a reference.
void print(RecordPrinter& p, const TrackXMLInfos& r) {
    p.number("kind", r.kind)
        .flag("IsMuted", r.IsMuted)
        .number("Solo", static_cast<int>(r.Solo))
        .number("ChannelType", r.ChannelType)
        .ref("Components_ObjectRef", r.Components_ObjectRef)
        .text("ParentStyle_ObjectURef", r.ParentStyle_ObjectURef)
        .indexedRefs("ClipItem_ObjectRefs", r.ClipItem_ObjectRefs)
        .indexedRefs("TransitionItem_ObjectRefs", r.TransitionItem_ObjectRefs);
}
void print(RecordPrinter& p, const TransitionTrackItemXMLInfos& r) {
    p.flag("isAudio", r.isAudio)
        .text("ID", r.ID)
        .number("Start", r.Start)
        .number("End", r.End)
        .text("DisplayName", r.DisplayName)
        .text("MatchName", r.MatchName)
        .flag("HasOutgoingClip", r.HasOutgoingClip)
        .flag("HasIncomingClip", r.HasIncomingClip);
}
void print(RecordPrinter& p, const ClipTrackItemXMLInfos& r) {
    p.text("ID", r.ID)
        .flag("isAudio", r.isAudio)
        .ref("Components_ObjectRef", r.Components_ObjectRef)
        .ref("SelectionComponents_ObjectRef", r.SelectionComponents_ObjectRef)
        .ref("SubClip_ObjectRef", r.SubClip_ObjectRef)
        .ref("OriginalSubClip_ObjectRef", r.OriginalSubClip_ObjectRef)
        .ref("HeadTransition_ObjectRef", r.HeadTransition_ObjectRef)
        .ref("TailTransition_ObjectRef", r.TailTransition_ObjectRef)
        .number("Start", r.Start)
        .number("End", r.End)
        .flag("IsMuted", r.IsMuted);
}
void print(RecordPrinter& p, const PersistentGroupXMLInfos& r) {
    p.refs("TrackItem_ObjectRefs", r.TrackItem_ObjectRefs);
}
void print(RecordPrinter& p, const SubClipXMLInfos& r) {
    p.text("Name", r.Name)
        .ref("Clip_ObjectRef", r.Clip_ObjectRef)
        .ref("MasterClip_ObjectURef", r.MasterClip_ObjectURef)
        .flag("hasVariables", r.hasVariables);
}
void print(RecordPrinter& p, const MediaSourceXMLInfos& r) {
    p.ref("Media_ObjectURef", r.Media_ObjectURef)
        .number("OriginalDuration", r.OriginalDuration)
        .number("StartBoundary", r.StartBoundary)
        .number("EndBoundary", r.EndBoundary)
        .flag("BoundariesAreHard", r.BoundariesAreHard)
        .ref("ProxyMedia_ObjectURef", r.ProxyMedia_ObjectURef)
        .flag("isDataSource", r.isDataSource);
}
void print(RecordPrinter& p, const MediaXMLInfos& r) {
    p.text("Title", r.Title)
        .ref("VideoStream_ObjectRef", r.VideoStream_ObjectRef)
        .ref("AudioStream_ObjectRef", r.AudioStream_ObjectRef)
        .text("RelativePath", r.RelativePath)
        .text("FilePath", r.FilePath)
        .text("ActualMediaFilePath", r.ActualMediaFilePath)
        .text("OfflineReason", r.OfflineReason)
        .number("ConformedAudioRate", r.ConformedAudioRate)
        .flag("IsProxy", r.IsProxy);
}
void print(RecordPrinter& p, const VideoStreamXMLInfos& r) {
    p.number("FrameRate", r.FrameRate)
        .number("Duration", r.Duration)
        .number("CodecType", r.CodecType)
        .flag("InputLUTSpecified", r.InputLUTSpecified)
        .text("InputLUTID", r.InputLUTID)
        .flag("IsStill", r.IsStill)
        .flag("IsNumberedStills", r.IsNumberedStills)
        .flag("IsFrameRateOverridden", r.IsFrameRateOverridden)
        .number("OveriddenFrameRate", r.OveriddenFrameRate)
        .number("AlphaType", r.AlphaType)
        .flag("IgnoreAlpha", r.IgnoreAlpha)
        .numbers("FrameRect", r.FrameRect);
}
void print(RecordPrinter& p, const AudioStreamXMLInfos& r) {
    p.number("FrameRate", r.FrameRate)
        .number("Duration", r.Duration)
        .number("SampleType", r.SampleType)
        .text("PeakFilePath", r.PeakFilePath)
        .text("ConformedAudioPath", r.ConformedAudioPath)
        .numbers("AudioChannelLayout", r.AudioChannelLayout);
}
void print(RecordPrinter& p, const PreviewsMediaSerializerXMLInfos& r) {
    p.ref("Media_ObjectURef", r.Media_ObjectURef).number("Start", r.Start).number("End", r.End);
}
void print(RecordPrinter& p, const ClipChannelSerializerXMLInfos& r) {
    p.number("SourceClipIndex", r.SourceClipIndex).number("mSourceChannelIndex", r.mSourceChannelIndex);
}
void print(RecordPrinter& p, const ClipChannelVectorSerializerXMLInfos& r) {
    p.refs("ClipChannelItem_ObjectRefs", r.ClipChannelItem_ObjectRefs).number("ChannelType", r.ChannelType);
}
void print(RecordPrinter& p, const ClipChannelGroupVectorSerializerXMLInfos& r) {
    p.refs("ClipChannelVectorItem_ObjectRefs", r.ClipChannelVectorItem_ObjectRefs);
}

// One map of the model: its name, the map itself and a function that prints a record of that map's
// type from the common base.
struct MapView {
    const char* name;
    const TagXMLInfosMap* map;
    void (*printRecord)(RecordPrinter&, const TagXMLInfos&);
};

// dynamic_cast on a reference throws std::bad_cast when a record is not of type T, so each map
// must hold only the type its entry names.
template <typename T>
void printAs(RecordPrinter& p, const TagXMLInfos& record) {
    print(p, dynamic_cast<const T&>(record));
}

// The 27 entries fix the order of both the count lines and the record sections; they point into m,
// so the model must outlive the returned vector.
std::vector<MapView> mapsOf(const ProjectInfosXML& m) {
    return {
        {"binProjectItemsInfos", &m.binProjectItemsInfos, printAs<BinProjectItemXMLInfos>},
        {"fileProjectItemsInfos", &m.fileProjectItemsInfos, printAs<FileProjectItemXMLInfos>},
        {"compoundProjectItemsInfos", &m.compoundProjectItemsInfos, printAs<CompoundProjectItemXMLInfos>},
        {"clipProjectItemsInfos", &m.clipProjectItemsInfos, printAs<ClipProjectItemXMLInfos>},
        {"masterClipsInfos", &m.masterClipsInfos, printAs<MasterClipXMLInfos>},
        {"markersInfos", &m.markersInfos, printAs<MarkersXMLInfos>},
        {"markerInfos", &m.markerInfos, printAs<MarkerXMLInfos>},
        {"componentChainInfos", &m.componentChainInfos, printAs<ComponentChainXMLInfos>},
        {"filterComponentInfos", &m.filterComponentInfos, printAs<FilterComponentXMLInfos>},
        {"componentParamInfos", &m.componentParamInfos, printAs<ComponentParamXMLInfos>},
        {"clipsInfos", &m.clipsInfos, printAs<ClipXMLInfos>},
        {"sequenceSourcesInfos", &m.sequenceSourcesInfos, printAs<SequenceSourceXMLInfos>},
        {"sequencesInfos", &m.sequencesInfos, printAs<SequenceXMLInfos>},
        {"trackGroupsInfos", &m.trackGroupsInfos, printAs<TrackGroupXMLInfos>},
        {"trackInfos", &m.trackInfos, printAs<TrackXMLInfos>},
        {"transitionTrackItemInfos", &m.transitionTrackItemInfos, printAs<TransitionTrackItemXMLInfos>},
        {"clipTrackItemInfos", &m.clipTrackItemInfos, printAs<ClipTrackItemXMLInfos>},
        {"persistentGroupsInfos", &m.persistentGroupsInfos, printAs<PersistentGroupXMLInfos>},
        {"subClipInfos", &m.subClipInfos, printAs<SubClipXMLInfos>},
        {"mediaSourcesInfos", &m.mediaSourcesInfos, printAs<MediaSourceXMLInfos>},
        {"mediasInfos", &m.mediasInfos, printAs<MediaXMLInfos>},
        {"videoStreamInfos", &m.videoStreamInfos, printAs<VideoStreamXMLInfos>},
        {"audioStreamInfos", &m.audioStreamInfos, printAs<AudioStreamXMLInfos>},
        {"previewsMediaSerializerInfos", &m.previewsMediaSerializerInfos, printAs<PreviewsMediaSerializerXMLInfos>},
        {"clipChannelSerializerInfos", &m.clipChannelSerializerInfos, printAs<ClipChannelSerializerXMLInfos>},
        {"clipChannelVectorSerializerInfos", &m.clipChannelVectorSerializerInfos,
         printAs<ClipChannelVectorSerializerXMLInfos>},
        {"clipChannelGroupVectorSerializerInfos", &m.clipChannelGroupVectorSerializerInfos,
         printAs<ClipChannelGroupVectorSerializerXMLInfos>},
    };
}

std::string formatValue(bool value) { return value ? "true" : "false"; }
std::string formatValue(int value) { return std::to_string(value); }
// The classic locale keeps the decimal point a dot whatever the user's locale; the default
// precision gives six significant digits, so 0.25 prints as 0.25 and 1234567.0 as 1.23457e+06.
std::string formatValue(double value) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << value;
    return os.str();
}
// A point prints as x:y, e.g. 0.5:-1.
std::string formatValue(const point& value) { return formatValue(value.x) + ":" + formatValue(value.y); }

// One typed read of a parameter: "not read", the value with "(keyframed)" when it has several
// keyframes, or the exception it threw.
template <typename T>
std::string typedRead(const std::shared_ptr<ComponentParamXMLInfos>& param) {
    // hasKeyframes is checked even when nothing was read, so "not read (keyframed)" can appear.
    EffectValue<T> value;
    try {
        // Only std::invalid_argument and std::out_of_range are turned into text; any other
        // exception leaves this function and reaches the caller.
        bool read = fillEffectInfosCommon<T>("dump", param, value);
        std::string text = read ? formatValue(value.value) : "not read";
        return value.hasKeyframes ? text + " (keyframed)" : text;
    } catch (const std::invalid_argument&) {
        return "throws invalid_argument";
    } catch (const std::out_of_range&) {
        return "throws out_of_range";
    }
}

// The effect values of every component parameter, as the analysis would read them.
void printEffectValues(std::ostream& os, const ProjectInfosXML& model) {
    // With no parameters the section header is not printed either.
    if (model.componentParamInfos.empty()) return;
    os << "\n[effectValues]\n";
    for (const auto& [id, record] : model.componentParamInfos) {
        // static_pointer_cast does no check, so this relies on componentParamInfos holding only
        // ComponentParamXMLInfos records.
        auto param = std::static_pointer_cast<ComponentParamXMLInfos>(record);
        os << quoted(id) << "\n";
        // The same parameter is read once per type, so a test sees how each typed read treats the
        // same stored text.
        os << "  bool = " << typedRead<bool>(param) << "\n";
        os << "  int = " << typedRead<int>(param) << "\n";
        os << "  double = " << typedRead<double>(param) << "\n";
        os << "  point = " << typedRead<point>(param) << "\n";
    }
}

void printModel(std::ostream& os, const ProjectInfosXML& model, bool countsOnly) {
    std::vector<MapView> maps = mapsOf(model);
    for (const MapView& view : maps) {
        // filled counts records that are present and have their filled flag set; a null entry
        // counts in the size but not here, so a map of 3 entries with one null and one unfilled
        // prints "count name 3 filled 1".
        size_t filled = 0;
        for (const auto& entry : *view.map)
            filled += entry.second && entry.second->filled ? 1 : 0;
        os << "count " << view.name << " " << view.map->size() << " filled " << filled << "\n";
    }
    // In counts-only mode every map still gets its count line, empty maps included.
    if (countsOnly) return;
    RecordPrinter printer(os);
    for (const MapView& view : maps) {
        // Empty maps get no section header.
        if (view.map->empty()) continue;
        os << "\n[" << view.name << "]\n";
        for (const auto& [id, record] : *view.map) {
            // A null record is labelled unfilled and gets no field lines.
            os << quoted(id) << (record && record->filled ? " filled" : " unfilled") << "\n";
            if (record) view.printRecord(printer, *record);
        }
    }
    // The effect values come after every map section, and only in the full dump.
    printEffectValues(os, model);
}

}  // namespace

int main(int argc, char** argv) {
    bool channels = false;
    bool noIDs = false;
    bool countsOnly = false;
    std::string path;
    // Flags may come before or after the path; the first word not starting with "--" is the path,
    // and a second such word or an unknown flag ends with exit code 1.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--channels")
            channels = true;
        else if (arg == "--no-ids")
            noIDs = true;
        else if (arg == "--counts")
            countsOnly = true;
        else if (path.empty() && !arg.starts_with("--"))
            path = arg;
        else {
            std::cerr << "usage: prproj_dump [--channels] [--no-ids] [--counts] file.xml\n";
            return 1;
        }
    }
    // Flags alone, with no path, also end with exit code 1.
    if (path.empty()) {
        std::cerr << "usage: prproj_dump [--channels] [--no-ids] [--counts] file.xml\n";
        return 1;
    }
    platform::InputFile input;
    if (input.open(path) != 0) {
        std::cerr << "cannot open " << path << "\n";
        return 1;
    }
    // The file size is converted to float, the form in which the reader takes its total.
    const float totalSize = static_cast<float>(input.info().size);

    auto model = std::make_shared<ProjectInfosXML>();
    // Set before the processors are added and the file is read.
    model->fillPrProIDs = !noIDs;
    std::vector<TagProcessed> processors;
    // The processors get the model they fill; with --channels the audio-channel family is added to
    // them as well.
    addAllAnalysisTagProcessed(model, processors, channels);
    // An ofstream opened on no file: any text the reader writes to it fails and is dropped.
    std::ofstream noOutput;

    int exitCode = 0;
    try {
        QvResult result = processPrProjXMLFile(input, totalSize, noOutput, processors, [](float) {});
        // A result with its error flag set prints an error line and exits with 2, as a thrown
        // exception does, but without an exception line.
        if (result.error) {
            std::cout << "error " << quoted(std::string(result.messageText())) << "\n";
            exitCode = 2;
        }
    } catch (const std::exception& error) {
        // Only exceptions derived from std::exception are caught here; in both failure cases the
        // model read up to that point is still printed below.
        std::cout << "exception " << quoted(error.what()) << "\n";
        exitCode = 2;
    }
    // The dump is built in a string stream and written in one piece, after any error or exception
    // line.
    std::ostringstream text;
    printModel(text, *model, countsOnly);
    std::cout << text.str();
    return exitCode;
}
