#pragma once
// The TRACE dump of a read project model.

#include "core/qvUtf8String.h"
#include "prproj/prprojXML_ProjectInfosXML.h"

// Dumps the 16 maps the analysis reads most, each through logXMLTagInfos.
void logAllXMLTagInfos(ProjectInfosXML& model);
// An empty line, "Map : <name>", then per record "  - <id> : " followed by the record's own lines.
void logXMLTagInfos(const qvUtf8String& mapName, const TagXMLInfosMap& map);
