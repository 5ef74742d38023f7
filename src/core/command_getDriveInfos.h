#pragma once

// "-getDriveInfos": the drive record of one path, framed for the panel.

#include <vector>

#include "core/DriveInfos.h"
#include "core/JsonDocument.h"
#include "core/qvUtf8String.h"

// Adds "type", "fileSystem", "availableSpace" and "totalSpace" to object.
void addDriveInfosToJson(JsonDocument& document, JsonValue& object, const DriveInfos& drive);

// args[1]: a path on the drive of interest. Prints "<<" + the drive object + ">>" and
// returns 0; returns 2 when the path is missing.
int command_getDriveInfos(const std::vector<qvUtf8String>& args);
