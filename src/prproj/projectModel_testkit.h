#pragma once
// Builds small project models for the analysis tests: records are created in the model's maps
// and marked as read.

#include <memory>

#include "prproj/prprojXML_ProjectInfosXML.h"

template <typename T>
std::shared_ptr<T> addRecord(TagXMLInfosMap& map, const qvUtf8String& id) {
    auto record = getOrCreateXMLInfos<T>(map, id);
    record->filled = true;
    return record;
}

// A parameter with the given id and keyframes texts.
inline std::shared_ptr<ComponentParamXMLInfos> addParam(ProjectInfosXML& model, const qvUtf8String& id,
                                                        const qvUtf8String& parameterID, const qvUtf8String& keyframes,
                                                        const qvUtf8String& startKeyframe = qvUtf8String()) {
    auto param = addRecord<ComponentParamXMLInfos>(model.componentParamInfos, id);
    param->ParameterID = parameterID;
    param->Name = "param " + parameterID;
    param->Keyframes = keyframes;
    param->StartKeyframe = startKeyframe;
    return param;
}
