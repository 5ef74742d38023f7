#include "analysis/prprojXML_ProjectInfos.h"

// The phases depend on one another only through the records: the used state reads the graphic
// track item references of phase 1.
void ProjectInfos::postProcessFunction() {
    postProcessGraphicTrackItems();
    postProcessMediaTimebases();
    postProcessUsedState();
    postProcessBinPaths();
    postProcessSequenceTree();
}
