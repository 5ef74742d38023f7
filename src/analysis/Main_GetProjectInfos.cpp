#include "analysis/Main_GetProjectInfos.h"

#include <fstream>
#include <iostream>
#include <locale>
#include <memory>
#include <sstream>
#include <vector>

#include "analysis/prprojXML_ProjectInfosXML_dump.h"
#include "analysis/prprojXML_ProjectInfosXML_fill.h"
#include "core/FileOperations.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_Registration.h"
#include "prproj/prprojXML_TagProcessed.h"

xmlProgressCallback::xmlProgressCallback(std::ostream& out)
    : m_out(&out), m_lastPrinted(std::make_shared<float>(0.0f)) {}

xmlProgressCallback::xmlProgressCallback(std::ostream& out, float scale, float offset,
                                         std::shared_ptr<float> lastPrinted)
    : m_out(&out), m_scale(scale), m_offset(offset), m_lastPrinted(std::move(lastPrinted)) {}

void xmlProgressCallback::operator()(float fraction) {
    const float value = fraction * m_scale + m_offset;
    // A NaN compares false and never prints.
    if (!(value - *m_lastPrinted >= 0.01f)) return;
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << "<<{\"progress\":" << value << "}>>\n";
    *m_out << line.str();
    m_out->flush();
    *m_lastPrinted = value;
}

QvResult fillJsonWithAllProjectInfos(const qvUtf8String& xmlPath, ProjectInfos& infos) {
    QV_LOG(qvLogLevels::INFO, qvUtf8String("Opening In XML Stream"));
    std::ifstream input;
    openInputFileStream(input, xmlPath, std::ios_base::in);
    // An unreadable XML is a failure, never an analysis of an empty project.
    if (!input.is_open()) {
        QvResult failure("Impossible to open Input XML Stream");
        QV_LOG(qvLogLevels::ERR, qvUtf8String("Impossible to open Input XML Stream : ") + xmlPath);
        return failure;
    }
    input.seekg(0, std::ios_base::end);
    const std::streamoff totalSize = input.tellg();
    input.seekg(0, std::ios_base::beg);
    QV_LOG(qvLogLevels::INFO, qvUtf8String("XML is now opened"));

    auto model = std::make_shared<ProjectInfosXML>();
    model->fillPrProIDs = infos.fillPrProIDs;
    std::vector<TagProcessed> processors;
    addAllAnalysisTagProcessed(model, processors, infos.exportAudioChannelGroups);

    std::ofstream unopenedOutput;
    xmlProgressCallback progress(std::cout);
    QvResult result = processPrProjXMLFile(input, static_cast<float>(totalSize), unopenedOutput, processors,
                                           [&progress](float fraction) { progress(fraction); });

    if (isLogLevelEnabled(qvLogLevels::TRACE)) logAllXMLTagInfos(*model);
    input.close();

    // The pass logs its own failures; the reading's result is what the caller gets.
    (void)fillProjectInfos(*model, infos);
    // The analysis records hold no reference into the model: free it before the used state
    // walk so the two never peak together.
    processors.clear();
    model.reset();

    if (!result.error) infos.postProcessFunction();
    return result;
}
