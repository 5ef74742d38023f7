#pragma once
// The two-pass rewrite of an extracted project XML: pass 1 reads the project model, the actions
// are then bound to it and prepared, and pass 2 copies the XML through the rewrite handlers into
// the corrected XML. The XML is streamed line by line; only the model stays in memory.

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"

// What a second-pass handler may capture: the actions and the model of this run.
struct RewriteContext {
    ReplaceAndFixActions& actions;
    std::shared_ptr<ProjectInfosXML> model;
};

// One row of the second pass's handler list. makeHandler is empty for an action whose fix is
// not available: its actions are read, resolved and reported unsuccessful.
struct RewriteHandlerRow {
    const char* element;  // "Media" for "<Media " ... "</Media>"
    bool byObjectUID;     // identifier attribute: ObjectUID, else ObjectID
    int kind;
    std::function<bool(const ReplaceAndFixActions&)> registered;
    std::function<TagCallback(RewriteContext&)> makeHandler;
    // For a row that registers several elements at once (clip unmerging).
    std::function<void(RewriteContext&, std::vector<TagProcessed>&)> addHandlers;
};

// One preparation between the passes; the first error ends the rewrite before pass 2.
struct RewritePreparationRow {
    std::function<bool(const ReplaceAndFixActions&)> condition;
    std::function<QvResult(std::shared_ptr<ProjectInfosXML>, ReplaceAndFixActions&, const qvUtf8String& xmlInPath)>
        prepare;
};

// The handler rows in registration order: the first row whose begin pattern a line holds takes
// the element.
const std::vector<RewriteHandlerRow>& rewriteHandlerRows();
// The preparations in the order they run.
const std::vector<RewritePreparationRow>& rewritePreparationRows();

// Builds the second pass's handler list from the rows whose condition holds now.
void addAllRewriteHandlerTagProcessed(RewriteContext& context, std::vector<TagProcessed>& processors);

// Rewrites xmlInPath into xmlOutPath (created or emptied) by the actions, printing progress from
// 0 to 0.5 for pass 1 and 0.5 to 1 for pass 2. Errors: either file not opened, pass 1 or 2
// failing, or the first failing preparation (the corrected XML then stays empty). Exceptions of
// readers, preparations and handlers pass through.
QvResult replaceMediaAndFixPrProjXML(const qvUtf8String& xmlInPath, const qvUtf8String& xmlOutPath,
                                     ReplaceAndFixActions& actions);
// The same into a stream, flushed at the end (the errors but the output's opening).
QvResult replaceMediaAndFixPrProjXML(const qvUtf8String& xmlInPath, std::ostream& output,
                                     ReplaceAndFixActions& actions);
