#pragma once
// The TRACE dump of a read project model.

#include "core/qvUtf8String.h"
#include "prproj/prprojXML_ProjectInfosXML.h"

// Dumps the 16 maps the analysis reads most, each as an empty line, "Map : <name>", then per
// record "  - <id> : " followed by the record's own lines.
void logAllXMLTagInfos(ProjectInfosXML& model);
