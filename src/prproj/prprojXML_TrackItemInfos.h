#pragma once
// Track-item family: clip and transition track items, persistent groups and links, and
// preview media. Their processors come from getSequenceTagProcessed (indices 7 to 13).

#include <memory>

#include "core/qvUtf8String.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_Tools.h"

// Every marker the clip track item reader looks for after the opening line (see
// FamilyTagRow::innerLineMarkers).
inline constexpr TagLine::MarkerSet kClipTrackItemMarkers{"<TrackItem ",
                                                          "<ID>",
                                                          "</TrackItem>",
                                                          "<Components ObjectRef=\"",
                                                          "<SelectionComponents ObjectRef=\"",
                                                          "<SubClip ObjectRef=\"",
                                                          "<OriginalSubClip ObjectRef=\"",
                                                          "<HeadTransition ObjectRef=\"",
                                                          "<TailTransition ObjectRef=\"",
                                                          "<Start>",
                                                          "<End>",
                                                          "<IsMuted>"};

// lineCounter: 1 inside the item's TrackItem sub-element.
void fillClipTrackItemTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                          const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& removeLine);
void fillTransitionTrackItemTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                                const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& removeLine);
// lineCounter: 1 after the element's TrackItemGroup line.
void fillPersistentGroupTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                            const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& removeLine);
void fillPreviewMediaSerializerTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                                   const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& removeLine);
