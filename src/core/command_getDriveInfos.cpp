/*
 * Answers -getDriveInfos: the drive record of args[1] as a JSON object wrapped in << and >>,
 * printed once standard output, muted while it is built, is unmuted.
 */
#include "core/command_getDriveInfos.h"

#include <iostream>

#include "core/CommandVoice.h"
#include "core/qvLogging.h"

void addDriveInfosToJson(JsonDocument& document, JsonValue& object, const DriveInfos& drive) {
    document.addString(object, "type", drive.type);
    document.addString(object, "fileSystem", drive.fileSystem);
    document.addUint64(object, "availableSpace", drive.availableSpace);
    document.addUint64(object, "totalSpace", drive.totalSpace);
}

int command_getDriveInfos(const std::vector<qvUtf8String>& args) {
    // Standard output carries only the answer: anything else written meanwhile is dropped.
    std::cout.setstate(std::ios_base::failbit);
    if (args.size() < 2) {
        // Unmuted before the failure is reported, so the stream is not left muted.
        std::cout.clear();
        return reportFailure(QV_LOG_SOURCE("command_getDriveInfos"), 2,
                             "Impossible to call command_getDriveInfos with less than 2 parameters");
    }
    const DriveInfos drive = getDriveInfos(args[1]);
    JsonDocument document;
    document.init(true);
    // The document serves as both the builder and the object, so the four fields land at its root.
    addDriveInfosToJson(document, document, drive);
    std::cout.clear();

    const std::string answer = "<<" + document.toString() + ">>";
    QV_LOG(qvLogLevels::INFO, "Returning : " + answer);
    std::cout << answer << std::endl;
    return 0;
}
