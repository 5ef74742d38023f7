#pragma once
// Binds every rewrite action to the project-model record it designates, so that the per-type
// preparations walk xmlInfosToAction instead of searching the model.

#include "core/QvResult.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"

// Project items and track items match by their <ID> text, else by their ObjectUID / ObjectID;
// media without project item by normalised file path; sequences by ObjectUID. Several actions
// of one type on one clip project item each get an entry (under a copy of the record); on the
// other kinds the last action of a type wins. An action that matches nothing is not entered.
// Always succeeds.
QvResult resolveActionsToXMLInfos(const ProjectInfosXML& model, ReplaceAndFixActions& actions);
