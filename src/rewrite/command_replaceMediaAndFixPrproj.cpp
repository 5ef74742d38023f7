/*
 * Fills one ProjectRewrite with the command's steps and hands it to runProjectRewrite. The step
 * lambdas share actions by reference: prepare fills it from the actions JSON, nothingToDo tests
 * it, work applies it to the extracted XML and report writes it out. The lambdas hold references
 * to locals, so they must not outlive this call.
 */
#include "rewrite/command_replaceMediaAndFixPrproj.h"

#include "core/CommandVoice.h"
#include "core/cacheEntries.h"
#include "core/commandLocale.h"
#include "core/qvLogging.h"
#include "prproj/projectPipeline.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"
#include "rewrite/prprojXML_ReplaceMediaAndFix.h"

int command_replaceMediaAndFixPrproj(const std::vector<qvUtf8String>& args) {
    const LogSource source = QV_LOG_SOURCE("command_replaceMediaAndFixPrproj");
    QV_LOG_AS(qvLogLevels::INFO, source.unit, source.function, qvUtf8String("Processing replaceMediaAndFixPrproj"));
    setCommandLocale();
    // args[0] is the switch, so five entries are the fewest that name both JSON files.
    if (args.size() < 5)
        return reportFailure(source, 2,
                             "Impossible to call command_replaceMediaAndFixPrproj with less than 5 parameters");
    const qvUtf8String& actionsPath = args[3];
    const qvUtf8String& resultsPath = args[4];

    ReplaceAndFixActions actions;
    ProjectRewrite rewrite{source, kReplaceMediaCacheName, args[1], args[2]};
    // Only an exact sixth argument "test" reuses the extracted XML; any other value is ignored.
    rewrite.reuseExtracted = args.size() > 5 && args[5] == "test";
    rewrite.inputs = {{actionsPath, "Json Actions File"}};
    rewrite.outputs = {{resultsPath, "Json Results File"}};
    rewrite.prepare = {"Reading Replace and Fix Json",
                       [&](const RewriteXml&) { return readJSONReplaceAndFixActions(actionsPath, actions); }};
    rewrite.nothingToDo = [&] { return actions.isEmpty(); };
    rewrite.work = {
        "replaceMediaAndFixPrProjXML",
        [&](const RewriteXml& xml) { return replaceMediaAndFixPrProjXML(xml.extracted, *xml.correctedOut, actions); },
        "getAllMediaFilepathAndReplace returned without error."};
    rewrite.report = {"writeJSONReplaceAndFixActions",
                      [&](const RewriteXml&) { return writeJSONReplaceAndFixActions(resultsPath, actions); }};
    return runProjectRewrite(rewrite);
}
