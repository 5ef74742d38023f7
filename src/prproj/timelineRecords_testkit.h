/*
 * Each method adds one record to the matching map of model and links it into its parent's
 * reference list, so a timeline is built top down: sequence, then group, then track, then item.
 * Master, clip and media must exist before the items that use them. Child identifiers are the
 * parent's ObjectID plus a suffix, and the records behind an item or clip take its id plus "/sub",
 * "/src" or "/seqsrc". The returned pointers let a test change fields after the call.
 */
#pragma once
// Builds small timelines in a project model for tests: sequences with track groups, tracks and
// clip track items, and the subclip, clip, master clip, media and project item behind each item.
// Every record is marked as read.

#include <cstdint>
#include <memory>
#include <string>

#include "prproj/projectModel_testkit.h"
#include "prproj/prprojXML_ProjectInfosXML.h"

// Tests read model once it is built; every builder writes only into it and into the records passed
// in.
struct TimelineRecords {
    ProjectInfosXML model;

    std::shared_ptr<SequenceXMLInfos> sequence(const qvUtf8String& id, bool merged = false) {
        auto s = addRecord<SequenceXMLInfos>(model.sequencesInfos, id);
        s->Name = "Sequence " + id;
        s->IsMergedClip = merged;
        return s;
    }

    std::shared_ptr<TrackGroupXMLInfos> group(const std::shared_ptr<SequenceXMLInfos>& s, int kind) {
        // The identifier rests on the sequence and the kind alone: group(s, 2) on sequence "s1"
        // gives "s1/g2", so one group per kind per sequence.
        auto g = addRecord<TrackGroupXMLInfos>(model.trackGroupsInfos, s->ObjectID + "/g" + std::to_string(kind));
        g->kind = kind;
        s->TrackGroup_ObjectRefs.push_back(g);
        return g;
    }

    std::shared_ptr<TrackXMLInfos> track(const std::shared_ptr<TrackGroupXMLInfos>& g, int index, int kind = 0) {
        auto t = addRecord<TrackXMLInfos>(model.trackInfos, g->ObjectID + "/t" + std::to_string(index));
        // Kind 0 takes the group's kind, so track(g, 3) on group "s1/g2" of kind 2 gives
        // "s1/g2/t3" of kind 2. The index is kept beside the reference as its position key.
        t->kind = kind ? kind : g->kind;
        g->Track_ObjectURefs.push_back({index, t});
        return t;
    }

    std::shared_ptr<MediaXMLInfos> media(const qvUtf8String& id, const qvUtf8String& path) {
        auto m = addRecord<MediaXMLInfos>(model.mediasInfos, id);
        m->FilePath = path;
        return m;
    }

    std::shared_ptr<MasterClipXMLInfos> master(const qvUtf8String& id) {
        return addRecord<MasterClipXMLInfos>(model.masterClipsInfos, id);
    }

    // A clip of the master clip on a media source of media (when given).
    std::shared_ptr<ClipXMLInfos> clip(const std::shared_ptr<MasterClipXMLInfos>& m, const qvUtf8String& id, int kind,
                                       const std::shared_ptr<MediaXMLInfos>& onMedia = nullptr,
                                       int64_t originalDuration = 0) {
        auto c = addRecord<ClipXMLInfos>(model.clipsInfos, id);
        c->kind = kind;
        // Without media the clip has no media source, and originalDuration goes unused.
        if (onMedia) {
            auto src = addRecord<MediaSourceXMLInfos>(model.mediaSourcesInfos, id + "/src");
            src->Media_ObjectURef = onMedia;
            src->OriginalDuration = originalDuration;
            c->MediaSource_ObjectRef = src;
        }
        // A null master leaves the clip unlinked.
        if (m) m->Clip_ObjectRefs.push_back(c);
        return c;
    }

    // A clip whose source is sequence s.
    std::shared_ptr<ClipXMLInfos> sequenceClip(const std::shared_ptr<MasterClipXMLInfos>& m, const qvUtf8String& id,
                                               int kind, const std::shared_ptr<SequenceXMLInfos>& s) {
        // Made without media, so the sequence source is the clip's only source.
        auto c = clip(m, id, kind);
        auto src = addRecord<SequenceSourceXMLInfos>(model.sequenceSourcesInfos, id + "/seqsrc");
        src->Sequence_ObjectURef = s;
        c->SequenceSource_ObjectRef = src;
        return c;
    }

    std::shared_ptr<ClipProjectItemXMLInfos> clipItem(const qvUtf8String& id,
                                                      const std::shared_ptr<MasterClipXMLInfos>& m) {
        auto p = addRecord<ClipProjectItemXMLInfos>(model.clipProjectItemsInfos, id);
        p->Name = "Item " + id;
        // A null master gives an item with no master clip reference; otherwise the link goes both
        // ways.
        if (m) {
            p->MasterClip_ObjectURef = m;
            m->clipProjectItems.push_back(p);
        }
        return p;
    }

    // A clip track item at start..end on track t showing clip c of master clip m.
    std::shared_ptr<ClipTrackItemXMLInfos> item(const std::shared_ptr<TrackXMLInfos>& t, int index,
                                                const qvUtf8String& id, int64_t start, int64_t end,
                                                const std::shared_ptr<ClipXMLInfos>& c,
                                                const std::shared_ptr<MasterClipXMLInfos>& m,
                                                const qvUtf8String& name = "clip") {
        auto x = addRecord<ClipTrackItemXMLInfos>(model.clipTrackItemInfos, id);
        // The <ID> text differs from the id passed, so a lookup by <ID> and one by identifier can
        // be told apart.
        x->ID = "id-" + id;
        x->Start = start;
        x->End = end;
        // Audio follows the track's kind, which is the group's kind when the track was made with
        // kind 0; kind 2 counts as audio.
        x->isAudio = t->kind == 2;
        auto sub = addRecord<SubClipXMLInfos>(model.subClipInfos, id + "/sub");
        // The name goes on the subclip, not on the track item.
        sub->Name = name;
        sub->Clip_ObjectRef = c;
        sub->MasterClip_ObjectURef = m;
        x->SubClip_ObjectRef = sub;
        t->ClipItem_ObjectRefs.push_back({index, x});
        return x;
    }
};
