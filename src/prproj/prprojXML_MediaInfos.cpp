#include "prproj/prprojXML_MediaInfos.h"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "core/qvLogging.h"
#include "prproj/prprojXML_FamilyTools.h"
#include "prproj/prprojXML_Tools.h"

namespace {

// A frame-rectangle piece as strtod reads it: what cannot be read, or does not fit an int32,
// counts as 0.
int32_t frameRectPiece(std::string_view piece) {
    size_t consumed = 0;
    double value = std::trunc(parseLeadingDouble(piece, consumed));
    if (!std::isfinite(value) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<int32_t>(value);
}

// One channel label of a layout piece such as [{"channellabel":100}; empty when the rest is
// not a whole int32 (the label's width on the platform the format comes from).
std::optional<int16_t> channelLabel(std::string_view piece) {
    if (!piece.empty() && piece.front() == '[') piece.remove_prefix(1);
    if (!piece.empty() && piece.back() == ']') piece.remove_suffix(1);
    std::string rest(piece);
    constexpr std::string_view kLabelKey = "{\"channellabel\":";
    for (size_t pos = rest.find(kLabelKey); pos != std::string::npos; pos = rest.find(kLabelKey, pos))
        rest.erase(pos, kLabelKey.size());
    if (!rest.empty() && rest.back() == '}') rest.pop_back();
    // strtol: leading blanks, optional sign, digits; nothing may follow.
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || (rest[i] >= '\t' && rest[i] <= '\r')))
        ++i;
    std::string_view number(rest);
    number.remove_prefix(i);
    std::optional<int32_t> value = parseIndexLikeStoi(number);
    if (!value) return std::nullopt;
    size_t digitsEnd = (number.front() == '+' || number.front() == '-') ? 1 : 0;
    while (digitsEnd < number.size() && number[digitsEnd] >= '0' && number[digitsEnd] <= '9')
        ++digitsEnd;
    if (digitsEnd != number.size()) return std::nullopt;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(*value) & 0xFFFFu));
}

// Newer projects wrap the label list in an object and put blanks after colons and commas:
// {"SerializerWrappedObject": [{"channellabel": 100}, {"channellabel": 101}]}. Read piece by
// piece as it stands, that form gives no label at all, and every such stream would look as if it
// had no channels. The list is taken out of the wrapper and its blanks dropped, which gives the
// older form [{"channellabel":100},{"channellabel":101}]. Any other text is returned unchanged.
std::string_view unwrappedChannelLayout(std::string_view layout, std::string& storage) {
    constexpr std::string_view kWrapper = "{\"SerializerWrappedObject\":";
    if (layout.size() <= kWrapper.size() || layout.substr(0, kWrapper.size()) != kWrapper || layout.back() != '}')
        return layout;
    const std::string_view list = layout.substr(kWrapper.size(), layout.size() - kWrapper.size() - 1);
    storage.clear();
    for (char c : list) {
        if (c != ' ' && c != '\t') storage += c;
    }
    return storage;
}

void fillMediaTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/, const TagLine& line,
                  const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/, bool& /*removeLine*/) {
    auto record = innerLineRecord<MediaXMLInfos>(infos, infos->mediasInfos, objectID, isBegin);
    if (!record) return;
    checkTagString(line, "<Title>", "</Title>", record->Title);
    setRef(record->VideoStream_ObjectRef,
           getOrCreateVideoStream(infos->videoStreamInfos, getViewBetween(line, "<VideoStream ObjectRef=\"", kRefEnd)));
    setRef(record->AudioStream_ObjectRef,
           getOrCreateAudioStream(infos->audioStreamInfos, getViewBetween(line, "<AudioStream ObjectRef=\"", kRefEnd)));
    qvUtf8String filePath = getStringBetween(line, "<FilePath>", "</FilePath>");
    bool inJson = false;
    if (!filePath.empty() && filePath.front() == '{') {
        // Newer projects hold a JSON object here; the path is its mFilePath member.
        qvUtf8String jsonPath = getStringBetween(line, "\"mFilePath\":\"", "\"");
        if (!jsonPath.empty()) {
            filePath = std::move(jsonPath);
            inJson = true;
        }
    }
    if (!filePath.empty()) {
        record->FilePath = std::move(filePath);
        record->FilePathIsJson = inJson;
    }
    checkTagString(line, "<RelativePath>", "</RelativePath>", record->RelativePath);
    checkTagString(line, "<ActualMediaFilePath>", "</ActualMediaFilePath>", record->ActualMediaFilePath);
    checkTagString(line, "<OfflineReason>", "</OfflineReason>", record->OfflineReason);
    checkTagInt64(line, "<ConformedAudioRate>", "</ConformedAudioRate>", record->ConformedAudioRate, true);
    checkTagBool(line, "<IsProxy>", "</IsProxy>", record->IsProxy);
}

void fillVideoStreamTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/, const TagLine& line,
                        const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/, bool& /*removeLine*/) {
    auto record = innerLineRecord<VideoStreamXMLInfos>(infos, infos->videoStreamInfos, objectID, isBegin);
    if (!record) return;
    checkTagString(line, "<InputLUTID>", "</InputLUTID>", record->InputLUTID);
    checkTagInt64(line, "<Duration>", "</Duration>", record->Duration, true);
    checkTagInt64(line, "<FrameRate>", "</FrameRate>", record->FrameRate, true);
    checkTagBool(line, "<IsFrameRateOverridden>", "</IsFrameRateOverridden>", record->IsFrameRateOverridden);
    checkTagInt64(line, "<OveriddenFrameRate>", "</OveriddenFrameRate>", record->OveriddenFrameRate, true);
    checkTagInt64(line, "<CodecType>", "</CodecType>", record->CodecType, true);
    checkTagBool(line, "<InputLUTSpecified>", "</InputLUTSpecified>", record->InputLUTSpecified);
    checkTagBool(line, "<IsStill>", "</IsStill>", record->IsStill);
    checkTagBool(line, "<IsNumberedStills>", "</IsNumberedStills>", record->IsNumberedStills);
    checkTagInt64(line, "<AlphaType>", "</AlphaType>", record->AlphaType, true);
    checkTagBool(line, "<IgnoreAlpha>", "</IgnoreAlpha>", record->IgnoreAlpha);
    std::string frameRect;
    if (checkTagString(line, "<FrameRect>", "</FrameRect>", frameRect)) {
        std::vector<std::string_view> pieces = splitPieces(frameRect, ',');
        if (pieces.size() == 4) {
            record->FrameRect.clear();
            for (std::string_view piece : pieces)
                record->FrameRect.push_back(frameRectPiece(piece));
        } else {
            QV_LOG(qvLogLevels::ERR, qvUtf8String("FrameRect not splitted in 4 values ..?"));
        }
    }
}

void fillAudioStreamTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/, const TagLine& line,
                        const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/, bool& /*removeLine*/) {
    auto record = innerLineRecord<AudioStreamXMLInfos>(infos, infos->audioStreamInfos, objectID, isBegin);
    if (!record) return;
    qvUtf8String layout = getStringBetween(line, "<AudioChannelLayout>", "</AudioChannelLayout>");
    if (!layout.empty()) {
        std::string unwrapped;
        for (std::string_view piece : splitPieces(unwrappedChannelLayout(layout, unwrapped), ',')) {
            if (std::optional<int16_t> label = channelLabel(piece)) record->AudioChannelLayout.push_back(*label);
        }
    }
    checkTagString(line, "<ConformedAudioPath>", "</ConformedAudioPath>", record->ConformedAudioPath);
    checkTagString(line, "<PeakFilePath>", "</PeakFilePath>", record->PeakFilePath);
    checkTagInt64(line, "<SampleType>", "</SampleType>", record->SampleType, false);
    checkTagInt64(line, "<Duration>", "</Duration>", record->Duration, true);
    checkTagInt64(line, "<FrameRate>", "</FrameRate>", record->FrameRate, true);
}

const FamilyTagRow kMediaRows[] = {
    {"<Media ", "</Media>", kObjectUIDPrefix, 0, fillMediaTag},
    {"<VideoStream ", "</VideoStream>", kObjectIDPrefix, 0, fillVideoStreamTag},
    {"<CaptioningStream ", "</CaptioningStream>", kObjectIDPrefix, 1, fillVideoStreamTag},
    {"<AudioStream ", "</AudioStream>", kObjectIDPrefix, 0, fillAudioStreamTag},
};

}  // namespace

TagProcessed getMediaTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index) {
    return makeFamilyTagProcessed(infos, index, kMediaRows, std::size(kMediaRows));
}
