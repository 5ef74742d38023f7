#include "rewrite/command_replaceStringByAnother.h"

#include <optional>

#include "core/CommandVoice.h"
#include "core/cacheEntries.h"
#include "core/commandLocale.h"
#include "core/qvLogging.h"
#include "prproj/projectPipeline.h"
#include "rewrite/prprojXML_ReplaceString.h"

int command_replaceStringByAnother(const std::vector<qvUtf8String>& args) {
    const LogSource source = QV_LOG_SOURCE("command_replaceStringByAnother");
    QV_LOG_AS(qvLogLevels::INFO, source.unit, source.function, qvUtf8String("Processing replaceStringByAnother"));
    setCommandLocale();
    if (args.size() < 5)
        return reportFailure(source, 2,
                             "Impossible to call command_replaceStringByAnother with less than 5 parameters");
    const qvUtf8String& search = args[3];
    const qvUtf8String& replacement = args[4];
    const bool checkReversedSep = args.size() > 5 && args[5] == "-checkReversedSep";
    const StepFailure replaceFailed{"Impossible to replaceStringByAnother"};
    std::optional<StringReplacementCopy> copyBesideInflate;

    ProjectRewrite rewrite{source, kReplaceStringCacheName, args[1], args[2]};
    // Refused before anything is written: the output would not be a well-formed project.
    rewrite.check = {nullptr,
                     [&](const RewriteXml&) { return checkReplacementText(search, replacement); },
                     nullptr,
                     {replaceFailed.text, true}};
    rewrite.inflateFailure = {"Impossible to convert PrProj to XML", true};
    // The copy is made as the project is inflated, in one pass over the XML, unless INFO lines
    // are logged: those of the copy come after the line saying that it starts.
    rewrite.readBesideInflate = [&](const RewriteXml& xml) -> CheckedXmlReader* {
        if (isLogLevelEnabled(qvLogLevels::INFO) || !xml.correctedOut) return nullptr;
        return &copyBesideInflate.emplace(*xml.correctedOut, search, replacement, checkReversedSep);
    };
    rewrite.work = {"Replacing String inside XML",
                    [&](const RewriteXml& xml) {
                        if (copyBesideInflate) return copyBesideInflate->finish();
                        return replaceStringByAnother(xml.extracted, *xml.correctedOut, search, replacement,
                                                      checkReversedSep);
                    },
                    nullptr, replaceFailed};
    return runProjectRewrite(rewrite);
}
