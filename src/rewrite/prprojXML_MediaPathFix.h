#pragma once
// "replaceMediaPath" and "removeMediaHistory": between the passes, the choice of the Media and
// FileProjectItem elements that get an action's new path; in the second pass, the handlers that
// rewrite their path lines, drop the relative paths of rewritten media and, when asked, the
// media-history lines of every media.

#include <memory>
#include <vector>

#include "core/QvResult.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"

// The media sources and sequence sources that a clip project item reaches through its master
// clip, in the order met; a sequence source is followed one level down into the media sources
// of its track items (merged clips). A sequence source found there ends everything inside a
// merged clip (ERR line and std::runtime_error "ERROR - Sequence kind inside Merged Clip"); inside
// a plain sequence it is skipped with a WARN line.
void getMediaSourceFromProjectItem(const ProjectInfosXML& model,
                                   const std::shared_ptr<ClipProjectItemXMLInfos>& projectItem,
                                   std::vector<std::shared_ptr<MediaSourceXMLInfos>>& mediaSources,
                                   std::vector<std::shared_ptr<SequenceSourceXMLInfos>>& sequenceSources);

// The media path as the actions name it: the path read from the project, normalised.
qvUtf8String normalisedMediaPath(const MediaXMLInfos& media);

// Enters into objectIDToAction[0] the Media (or FileProjectItem) elements whose path each bound
// "replaceMediaPath" replaces; an action whose media already has the new path succeeds here.
// An output_file that the XML cannot hold (bytes that are not UTF-8, a control character, NUL
// included, U+FFFE or U+FFFF; a double quote where the path sits in a JSON text) is logged and
// enters nothing. Always succeeds.
QvResult getMediaPathsToReplace(std::shared_ptr<ProjectInfosXML> model, ReplaceAndFixActions& actions);

// Media lines: the path lines of an entered element get the new path, its relative path goes;
// with "removeMediaHistory" the media-history lines of every element go. A path line that is not
// valid UTF-8 is left as it is and its action fails (ERR line), whatever its other lines do.
TagCallback makeMediaReplaceHandler(ReplaceAndFixActions& actions);

// FileProjectItem lines: the full path of an entered element gets the new path; a line that is
// not valid UTF-8 is left and fails its action, as for media.
TagCallback makeFileProjectItemReplaceHandler(ReplaceAndFixActions& actions);
