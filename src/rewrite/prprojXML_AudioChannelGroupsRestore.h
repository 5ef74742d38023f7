#pragma once
// "restoreAudioChannelGroups_projectItem": the audio channel grouping that an item had with its
// earlier file, translated onto the source clips of the file it uses now. When the project does
// not already hold the translated grouping, new channel vectors and channel serializers are
// written after the item's channel-group vector, with fresh ObjectIDs above every ObjectID of the
// extracted XML, and the vector's items are pointed at them.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"

// Prepares every action of type 11: translates its groups, marks it alreadyIdentical (and
// successful) when the project holds them, otherwise builds the new elements for the handler.
// An action that cannot be translated is skipped with a WARN or ERR line. xmlPath is scanned
// once, for the highest ObjectID, when the first action needs new identifiers; when that number
// or the new identifiers do not fit in 64 bits, the actions that need them are skipped with an
// ERR line. Always succeeds.
QvResult getAudioChannelGroupsToRestore(std::shared_ptr<ProjectInfosXML> infos, ReplaceAndFixActions& actions,
                                        const qvUtf8String& xmlPath);

// The channel count of each audio clip of the master clip, in clip order; empty when a count
// cannot be established for one of them.
std::vector<uint64_t> getAudioClipChannelCounts(const MasterClipXMLInfos& masterClip);

// The largest number that follows ObjectID=" anywhere in the file; 0 when there is none or the
// file cannot be opened. tooLarge (when given) is set when one of those numbers does not fit in
// 64 bits.
uint64_t getMaxObjectID(const qvUtf8String& path, bool* tooLarge = nullptr);

// "[2,2]": the values in decimal, separated by ",", between brackets.
qvUtf8String formatCountList(const std::vector<uint64_t>& values);

// ClipChannelGroupVectorSerializer elements: replaces the items of a prepared vector by the new
// ones and writes the new elements after it.
TagCallback makeChannelGroupHandler(ReplaceAndFixActions& actions);
