/*
 * Writes the fields of the only two records that log anything, one TRACE line each, under an
 * indented label.
 */
#include "prproj/prprojXML_XMLInfos.h"

#include <string>

#include "core/qvLogging.h"

void ComponentParamXMLInfos::log() {
    QV_LOG(qvLogLevels::TRACE, qvUtf8String("    - Name : " + Name));
    QV_LOG(qvLogLevels::TRACE, qvUtf8String("    - KeyFrames : " + Keyframes));
}

void MarkerXMLInfos::log() {
    // The tick count becomes decimal text first, so -1 appears when no start time was read.
    QV_LOG(qvLogLevels::TRACE, qvUtf8String("    - mStartTimeTicks : " + std::to_string(mStartTimeTicks)));
}
