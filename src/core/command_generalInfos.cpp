/*
 * Answers -info on standard output: the version and one object per drive keyed by its path, built
 * while standard output is muted and printed only after it is unmuted.
 */
#include "core/command_generalInfos.h"

#include <iostream>

#include "core/AppIdentity.h"
#include "core/DriveInfos.h"
#include "core/JsonDocument.h"
#include "core/command_getDriveInfos.h"
#include "core/qvLogging.h"

int command_generalInfos(const std::vector<qvUtf8String>&) {
    // Standard output carries only the answer: anything else written meanwhile is dropped.
    std::cout.setstate(std::ios_base::failbit);
    QV_LOG(qvLogLevels::INFO, "Get General Infos called");

    JsonDocument document;
    document.init(true);
    document.addString(document, "version", getAppIdentity().version.toString());
    JsonValue drives(rapidjson::kObjectType);
    for (const DriveInfos& drive : getAllDrivesInfos()) {
        JsonValue object(rapidjson::kObjectType);
        addDriveInfosToJson(document, object, drive);
        document.addValue(drives, drive.path, object);
    }
    document.addValue(document, "drivesInfos", drives);
    // The stream is unmuted before printing; left in failbit, the answer would be dropped too.
    std::cout.clear();

    const std::string answer = document.toString();
    QV_LOG(qvLogLevels::INFO, "Returning : " + answer);
    // endl ends the line and flushes it.
    std::cout << answer << std::endl;
    return 0;
}
