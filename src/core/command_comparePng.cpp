#include "core/command_comparePng.h"

#include <cstdint>
#include <cstdlib>
#include "core/CommandVoice.h"
#include "core/DeclaredFiles.h"
#include "core/JsonDocument.h"
#include "core/PngImage.h"
#include "core/qvLogging.h"

namespace {

// Differences up to this are encoder noise wherever they occur.
constexpr int kMaxNoise = 12;
// Differences up to this are still noise when no more than half the bytes have them.
constexpr int kMaxWidespreadNoise = 5;

std::string text(uint64_t value) { return std::to_string(value); }

}  // namespace

bool comparePng(const std::string& path1, const std::string& path2, qvUtf8String& details) {
    PngImage image1;
    if (loadPngImage(path1, image1).error) {
        details = "Impossible to load img1 at " + path1;
        return false;
    }
    PngImage image2;
    if (loadPngImage(path2, image2).error) {
        details = "Impossible to load img2 at " + path2;
        return false;
    }
    const uint32_t width1 = image1.width, width2 = image2.width;
    if (width1 != width2) {
        details = "Not Same Width : " + std::to_string(width1) + " VS " + std::to_string(width2);
        return false;
    }
    const uint32_t height1 = image1.height, height2 = image2.height;
    if (height1 != height2) {
        details = "Not Same Height : " + std::to_string(height1) + " VS " + std::to_string(height2);
        return false;
    }
    const int alpha1 = image1.hasAlpha() ? 1 : 0, alpha2 = image2.hasAlpha() ? 1 : 0;
    if (alpha1 != alpha2) {
        details = "Not Same Alpha : " + std::to_string(alpha1) + " VS " + std::to_string(alpha2);
        return false;
    }

    // The alpha channel is not compared: only the RGB bytes.
    const uint64_t total = static_cast<uint64_t>(width1) * static_cast<uint64_t>(height1) * 3;
    const unsigned char* bytes1 = image1.rgb.data();
    const unsigned char* bytes2 = image2.rgb.data();
    uint64_t differing = 0;
    int largest = 0;
    uint64_t largestIndex = 0;
    for (uint64_t i = 0; i < total; ++i) {
        if (bytes1[i] == bytes2[i]) continue;
        ++differing;
        const int difference = std::abs(int(bytes1[i]) - int(bytes2[i]));
        if (difference > largest) {
            largest = difference;
            largestIndex = i;
        }
    }
    const bool same = !(largest > kMaxNoise || (largest > kMaxWidespreadNoise && differing > total / 2));
    // The counts are bytes, whatever the words say: the panel reads this text as is.
    if (largest > 0)
        details = "Pixels are different : " + text(differing) + "/" + text(total) +
                  " pixels with max diff : " + std::to_string(largest) + " at index " + text(largestIndex);
    return same;
}

namespace {

uint64_t getTicks(const JsonValue& pair) {
    if (!pair.IsObject()) return 0;
    const auto member = pair.FindMember("snapshotTimeTicks");
    if (member == pair.MemberEnd() || !member->value.IsUint64()) return 0;
    return member->value.GetUint64();
}

void compareSequence(JsonDocument& output, JsonValue& pairs, JsonValue& results) {
    int index = 0;
    for (JsonArrayPosition position = pairs.Begin(); !JsonDocument::isArrayEnd(pairs, position);
         JsonDocument::nextArrayElement(pairs, position), ++index) {
        QV_LOG(qvLogLevels::INFO, "Sequence Array Index " + std::to_string(index));
        JsonValue pair(rapidjson::kObjectType);
        JsonDocument::getObjectAt(position, pair);  // anything but an object reads as an empty one

        std::string path1;
        std::string path2;
        bool usable1 = true;
        bool usable2 = true;
        JsonDocument::getPath(pair, "snapshot1_filepath", path1, usable1);
        JsonDocument::getPath(pair, "snapshot2_filepath", path2, usable2);
        const uint64_t ticks = getTicks(pair);
        QV_LOG(qvLogLevels::INFO, "Comparing Images : " + path1 + " and " + path2);

        // A path that is not a valid text names no file: no picture can be loaded from it.
        qvUtf8String details;
        bool same = false;
        if (!usable1)
            details = "Impossible to load img1 at " + path1;
        else if (!usable2)
            details = "Impossible to load img2 at " + path2;
        else
            same = comparePng(path1, path2, details);
        QV_LOG(qvLogLevels::INFO,
               "Result Comparison : is the same : " + std::string(same ? "1" : "0") + " : " + details.toStdString());

        JsonValue result(rapidjson::kObjectType);
        output.addString(result, "snapshot1_filepath", path1);
        output.addString(result, "snapshot2_filepath", path2);
        output.addUint64(result, "snapshotTimeTicks", ticks);
        output.addBool(result, "snapshotTheSame", same);
        output.addString(result, "details", details);
        output.pushValue(results, result);
    }
}

// The request and every snapshot it names are read; the output must be none of them.
QvResult declareFiles(const std::string& requestPath, JsonDocument& input, const std::string& outputPath) {
    DeclaredFiles files;
    files.reads(requestPath, "snapshots request");
    JsonDocument::forEachMember(input, [&](const std::string&, JsonValue& value) {
        if (!value.IsArray()) return;
        for (const JsonValue& pair : value.GetArray()) {
            if (!pair.IsObject()) continue;
            for (const char* key : {"snapshot1_filepath", "snapshot2_filepath"}) {
                std::string path;
                bool usable = true;
                if (JsonDocument::getPath(pair, key, path, usable) == JsonError::NoError && usable && !path.empty())
                    files.reads(path, "snapshot");
            }
        }
    });
    return files.writesResult(outputPath, "output");
}

}  // namespace

int command_comparePng(const std::vector<qvUtf8String>& args) {
    if (args.size() < 3)
        return reportFailure(QV_LOG_SOURCE("command_comparePng"), 2,
                             "Impossible to call command_comparePng with less than 3 parameters");
    // An unreadable or invalid input leaves a root without members: the output is then
    // an empty object, which is the panel's answer to a request it cannot read.
    JsonDocument input;
    (void)input.readFile(args[1]);
    // An output over the request or a snapshot is not written, like an output that cannot be.
    if (const QvResult refused = declareFiles(args[1], input, args[2]); refused.error) {
        QV_LOG(qvLogLevels::ERR, std::string(refused.messageText()));
        return 0;
    }
    JsonDocument output;
    output.init(true);

    // A member that is not an array is answered under its own key with no result.
    JsonDocument::forEachMember(input, [&](const std::string& key, JsonValue& value) {
        JsonValue pairs(rapidjson::kArrayType);
        if (value.IsArray()) pairs = value;
        QV_LOG(qvLogLevels::INFO, "Found sequence in Json with key " + key);
        JsonValue results(rapidjson::kArrayType);
        compareSequence(output, pairs, results);
        output.addValue(output, key, results);
    });
    (void)output.writeFile(args[2]);  // not written: the panel finds no answer, as documented
    return 0;
}
