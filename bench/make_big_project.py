#!/usr/bin/env python3
"""Writes a large generated project (gzip XML, as the editor saves it) for the -getProjectInfos
benchmark: media with their streams, sources, clips and master clips; clip project items spread
over nested bins; sequences with video and audio tracks whose clip track items carry their own
sub-clips, clips, effect chains (motion with keyframes, opacity, volume), links and transitions;
sequences nested in each other through their project items, as a tree.

Prints "xml_bytes=N" and "track_items=N" when done. The defaults give more than 200 MB of XML.
"""
import argparse
import gzip
import json
import random

TICKS_PER_SECOND = 254016000000
VIDEO_FRAME = 10160640000  # 25 fps
AUDIO_SAMPLE = 5292000  # 48 kHz
VIDEO_MEDIA_TYPE = "228cda18-3625-4d2d-951e-348879e4ed93"
AUDIO_MEDIA_TYPE = "80b8e3d5-6dca-4195-aefb-cb5f407ab009"
STEREO_LAYOUT = '\t\t<AudioChannelLayout>[{"channellabel":100},{"channellabel":101}]</AudioChannelLayout>\n'


class Writer:
    """Collects XML text and flushes it in large blocks to the gzip stream."""

    def __init__(self, out):
        self.out = out
        self.parts = []
        self.pending = 0
        self.total = 0
        self.next_id = 1000

    def add(self, text):
        self.parts.append(text)
        self.pending += len(text)
        if self.pending > (4 << 20):
            self.flush()

    def flush(self):
        data = "".join(self.parts).encode("utf-8")
        self.out.write(data)
        self.total += len(data)
        self.parts = []
        self.pending = 0

    def object_id(self):
        self.next_id += 1
        return str(self.next_id)


def uid(kind, n):
    return "%08x-%04x-4%03x-8000-%012x" % (n, kind, n % 0xFFF, n * 7919 + kind)


def media_name(i):
    return "A%03d_C%03d_%06d_R%02d.mov" % (i % 400, i % 97, 100000 + i, i % 13)


def node_properties(indent, pairs):
    lines = [indent + "<Node Version=\"1\">\n", indent + "\t<Properties Version=\"1\">\n"]
    for key, value in pairs:
        lines.append("%s\t\t<%s>%s</%s>\n" % (indent, key, value, key))
    lines.append(indent + "\t</Properties>\n")
    lines.append(indent + "</Node>\n")
    return "".join(lines)


def write_media(w, i, rng, channel_groups=False):
    """One media file: media, streams, sources, master clip with its clips and logging info,
    and the clip project item. Returns what track items need to reference it. With
    channel_groups, the audio stream has a stereo channel layout and the master clip one stereo
    channel group (two channel serializers)."""
    name = media_name(i)
    folder = "/Volumes/RAID/Shoot Day %02d/Card %03d" % (i % 30, i % 211)
    path = folder + "/" + name
    duration = (60 + rng.randrange(600)) * TICKS_PER_SECOND
    media_uid = uid(1, i)
    master_uid = uid(2, i)
    item_uid = uid(3, i)
    vstream, astream, vsource, asource = (w.object_id() for _ in range(4))
    vclip, aclip, logging, achain, channels = (w.object_id() for _ in range(5))
    second_a, second_b = w.object_id(), w.object_id()

    w.add(
        '\t<Media ObjectUID="%s" ClassID="7a5c103e-f3ac-4391-b6b4-7cc3d2f9a7ff" Version="27">\n'
        '\t\t<AudioStream ObjectRef="%s"/>\n\t\t<VideoStream ObjectRef="%s"/>\n'
        '\t\t<ImporterPrefs Encoding="base64" BinaryHash="7d464fbe-ce13-9b48-709b-8e670000002c">%s\n'
        '\t\t</ImporterPrefs>\n'
        '\t\t<ModificationState Encoding="base64" BinaryHash="b36c4d85-0709-c3ce-fe29-5f7100000054">%s\n'
        '\t\t</ModificationState>\n'
        '\t\t<RelativePath>../../%s</RelativePath>\n\t\t<FilePath>%s</FilePath>\n'
        '\t\t<ImplementationID>1fa18bfa-255c-44b1-ad73-56bcd99fceaf</ImplementationID>\n'
        '\t\t<Title>%s</Title>\n\t\t<FileKey>%s</FileKey>\n'
        '\t\t<ActualMediaFilePath>%s</ActualMediaFilePath>\n'
        '\t\t<ContentAndMetadataState>96a52eef-9ecf-102c-cf11-8b9800000024</ContentAndMetadataState>\n'
        '\t\t<ConformedAudioRate>%d</ConformedAudioRate>\n\t</Media>\n'
        % (media_uid, astream, vstream, "AQAAAAAA+kYCAAAAAgAAAAAAAAAAAHpEAACAPgAAAAA=" * 8,
           "OQA2AGEANQAyAGUAZQBmAC0AOQBlAGMAZgAtADEAMAAyAGMALQBjAGYAMQAxAC0AOABiADk" * 6,
           name, path, name, uid(4, i), path, AUDIO_SAMPLE))
    w.add(
        '\t<AudioStream ObjectID="%s" ClassID="dbc4d6b5-8ae6-4283-a6df-aa1a8b2a1c6a" Version="5">\n'
        '\t\t<FrameRate>%d</FrameRate>\n\t\t<Duration>%d</Duration>\n'
        '\t\t<ConformedAudioPath>/Users/editor/Media Cache/%s 48000.cfa</ConformedAudioPath>\n'
        '\t\t<PeakFilePath>/Users/editor/Media Cache/%s 48000.pek</PeakFilePath>\n%s\t</AudioStream>\n'
        '\t<VideoStream ObjectID="%s" ClassID="c7b6ef66-f1ba-4f3b-a3e7-6ad8e8bce2df" Version="9">\n'
        '\t\t<FrameRate>%d</FrameRate>\n\t\t<Duration>%d</Duration>\n'
        '\t\t<FrameRect>0,0,3840,2160</FrameRect>\n\t\t<PixelAspectRatio>1,1</PixelAspectRatio>\n'
        '\t\t<FieldType>0</FieldType>\n\t\t<AlphaType>1</AlphaType>\n\t\t<IsStill>false</IsStill>\n'
        '\t\t<Codec>1634755432</Codec>\n\t</VideoStream>\n'
        % (astream, AUDIO_SAMPLE, duration, name, name, STEREO_LAYOUT if channel_groups else "", vstream, VIDEO_FRAME,
           duration))
    for source, cls in ((vsource, "e64ddf74-8fac-4682-8aa8-0e0ca2248949"), (asource, "f588da05-fc2a-4fbc-9383-74d653b379e3")):
        tag = "VideoMediaSource" if source == vsource else "AudioMediaSource"
        w.add(
            '\t<%s ObjectID="%s" ClassID="%s" Version="2">\n\t\t<MediaSource Version="4">\n'
            '\t\t\t<Content Version="10">\n\t\t\t</Content>\n\t\t\t<Media ObjectURef="%s"/>\n'
            '\t\t</MediaSource>\n\t\t<OriginalDuration>%d</OriginalDuration>\n\t</%s>\n'
            % (tag, source, cls, media_uid, duration, tag))
    w.add(
        '\t<MasterClip ObjectUID="%s" ClassID="fb11c33a-b0a9-4465-aa94-b6d5db2628cf" Version="10">\n%s'
        '\t\t<LoggingInfo ObjectRef="%s"/>\n\t\t<AudioComponentChains Version="1">\n'
        '\t\t\t<AudioComponentChain Index="0" ObjectRef="%s"/>\n\t\t</AudioComponentChains>\n'
        '\t\t<Clips Version="1">\n\t\t\t<Clip Index="0" ObjectRef="%s"/>\n'
        '\t\t\t<Clip Index="1" ObjectRef="%s"/>\n\t\t</Clips>\n'
        '\t\t<AudioClipChannelGroups ObjectRef="%s"/>\n\t\t<Name>%s</Name>\n'
        '\t\t<DefMappingID>0551e2a0-6da1-4691-800e-b3ded5ca94f7</DefMappingID>\n\t</MasterClip>\n'
        % (master_uid, node_properties("\t\t", [("monitor.edit.time", duration // 2), ("monitor.take.audio", "true"),
                                                ("monitor.take.video", "true"), ("monitor.zoom.out.time", duration)]),
           logging, achain, vclip, aclip, channels, name))
    w.add(
        '\t<ClipLoggingInfo ObjectID="%s" ClassID="77ab7fdd-dcdf-465d-9906-7a330ca1e738" Version="8">\n'
        '\t\t<ClipName>%s</ClipName>\n\t\t<MediaInPoint>0</MediaInPoint>\n'
        '\t\t<MediaOutPoint>%d</MediaOutPoint>\n\t\t<MediaFrameRate>%d</MediaFrameRate>\n'
        '\t\t<TimecodeFormat>100</TimecodeFormat>\n\t</ClipLoggingInfo>\n'
        % (logging, name, duration, VIDEO_FRAME))
    w.add(audio_chain(achain, []))
    w.add(clip_object("VideoClip", vclip, vsource, uid(5, i), 0, duration, []))
    w.add(clip_object("AudioClip", aclip, asource, uid(6, i), 0, duration, [second_a, second_b]))
    for k, second in enumerate((second_a, second_b)):
        w.add('\t<SecondaryContent ObjectID="%s" ClassID="f9d004b5-cb04-4e2f-af6f-64fadc2c4be9" Version="1">\n'
              '\t\t<Content ObjectRef="%s"/>\n\t\t<ChannelIndex>%d</ChannelIndex>\n\t</SecondaryContent>\n'
              % (second, asource, k))
    vectors = ""
    if channel_groups:
        vector, left, right = w.object_id(), w.object_id(), w.object_id()
        vectors = '\t\t\t<ClipChannelVectorItem Index="0" ObjectRef="%s"/>\n' % vector
    w.add('\t<ClipChannelGroupVectorSerializer ObjectID="%s" ClassID="a3127a8c-95d4-456e-a7f5-171b3f922426" Version="1">\n'
          '\t\t<ClipChannelVectors Version="1">\n%s\t\t</ClipChannelVectors>\n\t</ClipChannelGroupVectorSerializer>\n'
          % (channels, vectors))
    if channel_groups:
        w.add('\t<ClipChannelVectorSerializer ObjectID="%s" ClassID="333d203b-3a53-4195-8894-fc7523ff3dc7" Version="1">\n'
              '\t\t<ClipChannels Version="1">\n\t\t\t<ClipChannelItem Index="0" ObjectRef="%s"/>\n'
              '\t\t\t<ClipChannelItem Index="1" ObjectRef="%s"/>\n\t\t</ClipChannels>\n'
              '\t\t<ChannelType>1</ChannelType>\n\t</ClipChannelVectorSerializer>\n' % (vector, left, right))
        for channel, serializer in enumerate((left, right)):
            w.add('\t<ClipChannelSerializer ObjectID="%s" ClassID="5c89aa7a-89a6-4483-becd-f2b1def42316" Version="1">\n'
                  '\t\t<SourceClipIndex>0</SourceClipIndex>\n\t\t<mSourceChannelIndex>%d</mSourceChannelIndex>\n'
                  '\t</ClipChannelSerializer>\n' % (serializer, channel))
    w.add(project_item(item_uid, master_uid, name, i))
    return {"master": master_uid, "item": item_uid, "vsource": vsource, "asource": asource,
            "name": name, "duration": duration}


def project_item(item_uid, master_uid, name, order):
    return ('\t<ClipProjectItem ObjectUID="%s" ClassID="cb4e0ed7-aca1-4171-8525-e3658dec06dd" Version="1">\n'
            '\t\t<ProjectItem Version="1">\n%s\t\t\t<Name>%s</Name>\n\t\t</ProjectItem>\n'
            '\t\t<MasterClip ObjectURef="%s"/>\n\t</ClipProjectItem>\n'
            % (item_uid, node_properties("\t\t\t", [("Column.PropertyText.Label", "BE.Prefs.LabelColors.%d" % (order % 8)),
                                                    ("project.icon.view.grid.order", order)]), name, master_uid))


def clip_object(tag, object_id, source, clip_uid, in_point, out_point, secondaries):
    cls = "9308dbef-2440-4acb-9ab2-953b9a4e82ec" if tag == "VideoClip" else "b8830d03-de02-41ee-84ec-fe566dc70cd9"
    text = ('\t<%s ObjectID="%s" ClassID="%s" Version="11">\n\t\t<Clip Version="18">\n%s'
            '\t\t\t<Source ObjectRef="%s"/>\n\t\t\t<ClipID>%s</ClipID>\n'
            '\t\t\t<InPoint>%d</InPoint>\n\t\t\t<OutPoint>%d</OutPoint>\n\t\t\t<InUse>false</InUse>\n\t\t</Clip>\n'
            % (tag, object_id, cls, node_properties("\t\t\t", [("asl.clip.label.color", 13408882),
                                                                ("asl.clip.label.name", "BE.Prefs.LabelColors.1")]),
               source, clip_uid, in_point, out_point))
    if secondaries:
        text += '\t\t<SecondaryContents Version="1">\n'
        for k, second in enumerate(secondaries):
            text += '\t\t\t<SecondaryContentItem Index="%d" ObjectRef="%s"/>\n' % (k, second)
        text += '\t\t</SecondaryContents>\n'
        text += '\t\t<AudioChannelLayout>[{"channellabel":100},{"channellabel":101}]</AudioChannelLayout>\n'
    return text + "\t</%s>\n" % tag


def components_block(components):
    if not components:
        return ""
    text = '\t\t\t<Components Version="1">\n'
    for k, component in enumerate(components):
        text += '\t\t\t\t<Component Index="%d" ObjectRef="%s"/>\n' % (k, component)
    return text + '\t\t\t</Components>\n'


def video_chain(object_id, components):
    return ('\t<VideoComponentChain ObjectID="%s" ClassID="0970e08a-f58f-4108-b29a-1a717b8e12e2" Version="3">\n'
            '\t\t<ComponentChain Version="3">\n%s%s\t\t</ComponentChain>\n'
            '\t\t<DefaultMotion>%s</DefaultMotion>\n\t\t<DefaultMotionComponentID>1</DefaultMotionComponentID>\n'
            '\t\t<DefaultOpacity>true</DefaultOpacity>\n\t\t<DefaultOpacityComponentID>2</DefaultOpacityComponentID>\n'
            '\t</VideoComponentChain>\n'
            % (object_id, node_properties("\t\t\t", [("MZ.ComponentChain.ActiveComponentID", 2),
                                                     ("MZ.ComponentChain.ActiveComponentParamIndex", 4294967295)]),
               components_block(components), "false" if components else "true"))


def audio_chain(object_id, components):
    return ('\t<AudioComponentChain ObjectID="%s" ClassID="3cb131d1-d3c0-47ae-a19a-bdf75ea11674" Version="3">\n'
            '\t\t<ComponentChain Version="3">\n%s\t\t</ComponentChain>\n'
            '\t\t<DefaultVol>true</DefaultVol>\n\t\t<DefaultVolumeComponentID>1</DefaultVolumeComponentID>\n'
            '\t\t<ChannelType>1</ChannelType>\n\t\t<FrameRate>%d</FrameRate>\n\t\t<AutomationMode>1</AutomationMode>\n'
            '\t\t<AudioChannelLayout>[{"channellabel":100},{"channellabel":101}]</AudioChannelLayout>\n'
            '\t</AudioComponentChain>\n' % (object_id, components_block(components), AUDIO_SAMPLE))


def param(tag, object_id, name, parameter_id, start, keyframes=None):
    text = ('\t<%s ObjectID="%s" ClassID="fe47129e-6c94-4fc0-95d5-c6a7c3a5f2c1" Version="10">\n'
            '\t\t<Name>%s</Name>\n\t\t<ParameterID>%d</ParameterID>\n'
            '\t\t<IsTimeVarying>%s</IsTimeVarying>\n\t\t<ParameterControlType>2</ParameterControlType>\n'
            '\t\t<StartKeyframe>-91445760000000000,%s,0,0,0,0,0,0</StartKeyframe>\n'
            % (tag, object_id, name, parameter_id, "true" if keyframes else "false", start))
    if keyframes:
        text += "\t\t<Keyframes>%s</Keyframes>\n" % keyframes
    return text + "\t\t<LowerBound>0</LowerBound>\n\t\t<UpperBound>100</UpperBound>\n\t</%s>\n" % tag


def filter_component(w, tag, display, match, params):
    """A component with its parameters; params are (name, start, keyframes)."""
    component = w.object_id()
    ids = [w.object_id() for _ in params]
    text = ('\t<%s ObjectID="%s" ClassID="d10da199-beea-4dd1-b941-ed3a78766d50" Version="9">\n'
            '\t\t<Component Version="7">\n\t\t\t<Params Version="1">\n' % (tag, component))
    for k, param_id in enumerate(ids):
        text += '\t\t\t\t<Param Index="%d" ObjectRef="%s"/>\n' % (k, param_id)
    text += ('\t\t\t</Params>\n\t\t\t<ID>%d</ID>\n\t\t\t<DisplayName>%s</DisplayName>\n'
             '\t\t\t<Bypass>false</Bypass>\n\t\t\t<Intrinsic>true</Intrinsic>\n\t\t</Component>\n'
             '\t\t<MatchName>%s</MatchName>\n\t\t<VideoFilterType>2</VideoFilterType>\n\t</%s>\n'
             % (len(params), display, match, tag))
    param_tag = "AudioComponentParam" if tag.startswith("Audio") else "VideoComponentParam"
    for k, (param_id, (name, start, keyframes)) in enumerate(zip(ids, params)):
        text += param(param_tag, param_id, name, k + 1, start, keyframes)
    w.add(text)
    return component


def motion_params(length, k):
    return [("Position", "0.5:0.5", "0,0.5:0.5,0,0,0,0,0,0;%d,0.6:0.4,0,0,0,0,0,0;" % length),
            ("Scale", "100", "0,100,0,0,0,0,0,0;%d,%d,0,0,0,0,0,0;" % (length // 2, 100 + k % 50) if k % 2 else None),
            ("Scale Width", "100", None), ("Uniform Scale", "true", None),
            ("Rotation", "0", "0,0,0,0,0,0,0,0;%d,%d,0,0,0,0,0,0;" % (length, k % 360) if k % 3 == 0 else None),
            ("Anchor Point", "0.5:0.5", None), ("Anti-flicker Filter", "0", None)]


def write_sequence(w, s, sequences, media, rng, args):
    """One sequence with its project item, clips on its sources, track groups, tracks, track
    items with their chains, sub-clips and clips, links and transitions. Children are placed
    on the first video track next to media clips."""
    me = sequences[s]
    tracks_video = [uid(20, s * 16 + t) for t in range(args.video_tracks)]
    tracks_audio = [uid(21, s * 16 + t) for t in range(args.audio_tracks)]
    vgroup, agroup = w.object_id(), w.object_id()
    item_length = 5 * TICKS_PER_SECOND
    links = []
    video_items = {t: [] for t in range(args.video_tracks)}
    audio_items = {t: [] for t in range(args.audio_tracks)}
    transitions = {t: [] for t in range(args.video_tracks)}
    count = 0

    def add_track_item(kind, track_items, start, clip_source, master, name, in_point, k, head=None):
        nonlocal count
        count += 1
        item, chain, sub, clip = (w.object_id() for _ in range(4))
        end = start + item_length
        if kind == "Video":
            components = []
            if k % 3 == 0:
                components.append(filter_component(w, "VideoFilterComponent", "Motion", "AE.ADBE Motion",
                                                   motion_params(item_length, k)))
                args.keyframed_items.append((item, in_point, in_point + item_length))
                components.append(filter_component(w, "VideoFilterComponent", "Opacity", "AE.ADBE Opacity",
                                                   [("Opacity", "100", None), ("Blend Mode", "0", None)]))
            w.add(video_chain(chain, components))
        else:
            components = []
            if k % 4 == 0:
                components.append(filter_component(w, "AudioFilterComponent", "Volume", "audio_volume",
                                                   [("Bypass", "false", None),
                                                    ("Level", "0.8", "0,0.8;%d,0.5;" % item_length)]))
            w.add(audio_chain(chain, components))
        head_line = '\t\t\t<HeadTransition ObjectRef="%s"/>\n' % head if head else ""
        w.add('\t<%sClipTrackItem ObjectID="%s" ClassID="368b0406-29e3-4923-9fcd-094fbf9a1089" Version="8">\n'
              '\t\t<ClipTrackItem Version="8">\n\t\t\t<ComponentOwner Version="1">\n'
              '\t\t\t\t<Components ObjectRef="%s"/>\n\t\t\t</ComponentOwner>\n'
              '\t\t\t<TrackItem Version="4">\n%s\t\t\t\t<Start>%d</Start>\n\t\t\t\t<End>%d</End>\n'
              '\t\t\t\t<ID>%s</ID>\n\t\t\t</TrackItem>\n%s\t\t\t<SubClip ObjectRef="%s"/>\n\t\t</ClipTrackItem>\n'
              '\t\t<FrameRect>0,0,3840,2160</FrameRect>\n\t\t<PixelAspectRatio>1,1</PixelAspectRatio>\n'
              '\t</%sClipTrackItem>\n'
              % (kind, item, chain, node_properties("\t\t\t\t", [("TL.SQTrackItemLabel", k % 8)]), start, end,
                 uid(30 + (kind == "Audio"), w.next_id), head_line, sub, kind))
        w.add('\t<SubClip ObjectID="%s" ClassID="e0c58dc9-dbdd-4166-aef7-5db7e3f22e84" Version="5">\n'
              '\t\t<Clip ObjectRef="%s"/>\n\t\t<MasterClip ObjectURef="%s"/>\n\t\t<Name>%s</Name>\n'
              '\t\t<OrigChGrp>0</OrigChGrp>\n\t</SubClip>\n' % (sub, clip, master, name))
        w.add(clip_object(kind + "Clip", clip, clip_source, uid(40, w.next_id), in_point, in_point + item_length, []))
        track_items.append(item)
        return item

    for t in range(args.video_tracks):
        start = 0
        for k in range(args.items_per_track):
            head = None
            if k % 10 == 5:
                head = w.object_id()
                transitions[t].append(head)
                w.add('\t<VideoTransitionTrackItem ObjectID="%s" ClassID="ae8f9a2c-8d4f-4fd2-8a5f-3b5e5c5f1d33" Version="8">\n'
                      '\t\t<TransitionTrackItem Version="8">\n\t\t\t<TrackItem Version="4">\n'
                      '\t\t\t\t<Start>%d</Start>\n\t\t\t\t<End>%d</End>\n\t\t\t</TrackItem>\n'
                      '\t\t\t<HasIncomingClip>true</HasIncomingClip>\n\t\t\t<HasOutgoingClip>true</HasOutgoingClip>\n'
                      '\t\t\t<DisplayName>Cross Dissolve</DisplayName>\n'
                      '\t\t\t<MatchName>AE.ADBE Cross Dissolve New</MatchName>\n\t\t</TransitionTrackItem>\n'
                      '\t</VideoTransitionTrackItem>\n' % (head, start - 12 * VIDEO_FRAME, start + 12 * VIDEO_FRAME))
            m = media[rng.randrange(len(media))]
            in_point = rng.randrange(max(1, m["duration"] - item_length) // VIDEO_FRAME) * VIDEO_FRAME
            video = add_track_item("Video", video_items[t], start, m["vsource"], m["master"], m["name"], in_point, k, head)
            if t < args.audio_tracks:
                audio = add_track_item("Audio", audio_items[t], start, m["asource"], m["master"], m["name"], in_point, k)
                links.append((video, audio))
            start += item_length
        if t == 0:
            # nested sequences, placed after the media clips through their own clips and sources
            for child in me["children"]:
                c = sequences[child]
                vsource = w.object_id()
                w.add('\t<VideoSequenceSource ObjectID="%s" ClassID="4752dfa9-7a7e-4a3b-a25b-cafde1a8d036" Version="3">\n'
                      '\t\t<SequenceSource Version="4">\n\t\t\t<Content Version="10">\n\t\t\t</Content>\n'
                      '\t\t\t<Sequence ObjectURef="%s"/>\n\t\t</SequenceSource>\n'
                      '\t\t<OriginalDuration>%d</OriginalDuration>\n\t</VideoSequenceSource>\n'
                      % (vsource, c["sequence"], c["duration"]))
                add_track_item("Video", video_items[t], start, vsource, c["master"], c["name"], 0, 1)
                start += item_length

    for video, audio in links:
        link = w.object_id()
        w.add('\t<Link ObjectID="%s" ClassID="149d4ea5-a7d4-4b34-9bb7-16d783904bf2" Version="1">\n'
              '\t\t<TrackItemGroup Version="1">\n\t\t\t<TrackItems Version="1">\n'
              '\t\t\t\t<TrackItem Index="0" ObjectRef="%s"/>\n\t\t\t\t<TrackItem Index="1" ObjectRef="%s"/>\n'
              '\t\t\t</TrackItems>\n\t\t</TrackItemGroup>\n\t</Link>\n' % (link, video, audio))
        me["links"].append(link)

    for kind, tracks, items, media_type, cls in (
            ("Video", tracks_video, video_items, VIDEO_MEDIA_TYPE, "f68dcd81-8805-11d5-af2d-9bfa89d4ddd4"),
            ("Audio", tracks_audio, audio_items, AUDIO_MEDIA_TYPE, "097f6203-99ae-11d5-84f2-8cf14bde7040")):
        for t, track_uid in enumerate(tracks):
            text = ('\t<%sClipTrack ObjectUID="%s" ClassID="%s" Version="6">\n\t\t<ClipTrack Version="2">\n'
                    '\t\t\t<Track Version="3">\n%s\t\t\t\t<MediaType>%s</MediaType>\n\t\t\t\t<Index>%d</Index>\n'
                    '\t\t\t\t<ID>%d</ID>\n\t\t\t\t<IsLocked>false</IsLocked>\n\t\t\t\t<IsSyncLocked>true</IsSyncLocked>\n'
                    '\t\t\t\t<IsMuted>false</IsMuted>\n\t\t\t</Track>\n\t\t\t<ClipItems Version="3">\n'
                    '\t\t\t\t<TrackItems Version="1">\n'
                    % (kind, track_uid, cls, node_properties("\t\t\t\t", [("MZ.TrackTargeted", 1), ("TL.SQTrackShy", 0)]),
                       media_type, t, t + 1))
            text += "".join('\t\t\t\t\t<TrackItem Index="%d" ObjectRef="%s"/>\n' % (k, item)
                            for k, item in enumerate(items[t]))
            text += ('\t\t\t\t</TrackItems>\n\t\t\t\t<MediaType>%s</MediaType>\n\t\t\t\t<Index>%d</Index>\n'
                     '\t\t\t</ClipItems>\n\t\t\t<TransitionItems Version="3">\n' % (media_type, t))
            if kind == "Video" and transitions[t]:
                text += '\t\t\t\t<TrackItems Version="1">\n'
                text += "".join('\t\t\t\t\t<TrackItem Index="%d" ObjectRef="%s"/>\n' % (k, item)
                                for k, item in enumerate(transitions[t]))
                text += '\t\t\t\t</TrackItems>\n'
            text += ('\t\t\t\t<MediaType>%s</MediaType>\n\t\t\t\t<Index>%d</Index>\n\t\t\t</TransitionItems>\n'
                     '\t\t</ClipTrack>\n' % (media_type, t))
            if kind == "Audio":
                text += ('\t\t<AudioTrack Version="11">\n\t\t\t<SubType>1</SubType>\n\t\t\t<ChannelType>1</ChannelType>\n'
                         '\t\t\t<FrameRate>%d</FrameRate>\n\t\t\t<Solo>0</Solo>\n\t\t\t<MutedBySolo>0</MutedBySolo>\n'
                         '\t\t</AudioTrack>\n' % AUDIO_SAMPLE)
            w.add(text + "\t</%sClipTrack>\n" % kind)

    w.add('\t<VideoTrackGroup ObjectID="%s" ClassID="9e9abf7a-0918-49c2-91ae-991b5dde77bb" Version="9">\n'
          '\t\t<TrackGroup Version="1">\n\t\t\t<Tracks Version="1">\n%s\t\t\t</Tracks>\n'
          '\t\t\t<FrameRate>%d</FrameRate>\n\t\t\t<NextTrackID>%d</NextTrackID>\n\t\t</TrackGroup>\n'
          '\t\t<FrameRect>0,0,3840,2160</FrameRect>\n\t\t<PixelAspectRatio>1,1</PixelAspectRatio>\n'
          '\t\t<FieldType>0</FieldType>\n\t</VideoTrackGroup>\n'
          % (vgroup, "".join('\t\t\t\t<Track Index="%d" ObjectURef="%s"/>\n' % (t, u) for t, u in enumerate(tracks_video)),
             VIDEO_FRAME, len(tracks_video) + 1))
    w.add('\t<AudioTrackGroup ObjectID="%s" ClassID="9b9238b9-53a8-4cc3-b03f-b36246d052e6" Version="6">\n'
          '\t\t<TrackGroup Version="1">\n\t\t\t<Tracks Version="1">\n%s\t\t\t</Tracks>\n'
          '\t\t\t<FrameRate>%d</FrameRate>\n\t\t\t<NextTrackID>%d</NextTrackID>\n\t\t</TrackGroup>\n'
          '\t\t<NumAdaptiveChannels>2</NumAdaptiveChannels>\n\t</AudioTrackGroup>\n'
          % (agroup, "".join('\t\t\t\t<Track Index="%d" ObjectURef="%s"/>\n' % (t, u) for t, u in enumerate(tracks_audio)),
             AUDIO_SAMPLE, len(tracks_audio) + 1))

    w.add('\t<Sequence ObjectUID="%s" ClassID="6a15d903-8739-11d5-af2d-9b7855ad8974" Version="11">\n%s'
          '\t\t<PersistentGroupContainer Version="1">\n\t\t\t<LinkContainer Version="1">\n\t\t\t\t<Links Version="1">\n%s'
          '\t\t\t\t</Links>\n\t\t\t</LinkContainer>\n\t\t</PersistentGroupContainer>\n'
          '\t\t<TrackGroups Version="1">\n'
          '\t\t\t<TrackGroup Version="1" Index="0">\n\t\t\t\t<First>%s</First>\n\t\t\t\t<Second ObjectRef="%s"/>\n'
          '\t\t\t</TrackGroup>\n'
          '\t\t\t<TrackGroup Version="1" Index="1">\n\t\t\t\t<First>%s</First>\n\t\t\t\t<Second ObjectRef="%s"/>\n'
          '\t\t\t</TrackGroup>\n\t\t</TrackGroups>\n\t\t<ID>%d</ID>\n\t\t<Name>%s</Name>\n\t</Sequence>\n'
          % (me["sequence"], node_properties("\t\t", [("MZ.EditLine", 0), ("MZ.WorkOutPoint", me["duration"]),
                                                        ("TL.SQTimePerPixel", "0.0086709429824561399")]),
             "".join('\t\t\t\t\t<Link Index="%d" ObjectRef="%s"/>\n' % (k, link) for k, link in enumerate(me["links"])),
             AUDIO_MEDIA_TYPE, agroup, VIDEO_MEDIA_TYPE, vgroup, s + 1, me["name"]))

    # the sequence's own project item, master clip and clips on its sources
    vclip, aclip, vsource, asource = (w.object_id() for _ in range(4))
    for tag, source, cls in (("VideoSequenceSource", vsource, "4752dfa9-7a7e-4a3b-a25b-cafde1a8d036"),
                             ("AudioSequenceSource", asource, "e8d4cc83-38cb-491f-9d94-e5f7e3b205ee")):
        w.add('\t<%s ObjectID="%s" ClassID="%s" Version="3">\n\t\t<SequenceSource Version="4">\n'
              '\t\t\t<Content Version="10">\n\t\t\t</Content>\n\t\t\t<Sequence ObjectURef="%s"/>\n'
              '\t\t</SequenceSource>\n\t\t<OriginalDuration>%d</OriginalDuration>\n\t</%s>\n'
              % (tag, source, cls, me["sequence"], me["duration"], tag))
    w.add(clip_object("VideoClip", vclip, vsource, uid(7, s), 0, me["duration"], []))
    w.add(clip_object("AudioClip", aclip, asource, uid(8, s), 0, me["duration"], []))
    w.add('\t<MasterClip ObjectUID="%s" ClassID="fb11c33a-b0a9-4465-aa94-b6d5db2628cf" Version="10">\n'
          '\t\t<Clips Version="1">\n\t\t\t<Clip Index="0" ObjectRef="%s"/>\n\t\t\t<Clip Index="1" ObjectRef="%s"/>\n'
          '\t\t</Clips>\n\t\t<Name>%s</Name>\n\t</MasterClip>\n' % (me["master"], vclip, aclip, me["name"]))
    w.add(project_item(me["item"], me["master"], me["name"], s))
    return count


def write_bins(w, bins, root_items):
    """Root bin and the bins (two levels), with their items."""
    w.add('\t<RootProjectItem ObjectUID="%s" ClassID="1c307a89-9318-47d7-a583-bf2553736543" Version="1">\n'
          '\t\t<ProjectItem Version="1">\n\t\t\t<Name>Root Bin</Name>\n\t\t</ProjectItem>\n'
          '\t\t<ProjectItemContainer Version="1">\n\t\t\t<Items Version="1">\n%s\t\t\t</Items>\n'
          '\t\t</ProjectItemContainer>\n\t</RootProjectItem>\n'
          % (uid(9, 0), "".join('\t\t\t\t<Item Index="%d" ObjectURef="%s"/>\n' % (k, i) for k, i in enumerate(root_items))))
    for bin_uid, name, items in bins:
        w.add('\t<BinProjectItem ObjectUID="%s" ClassID="dc6a1b0b-7b27-4a19-b2e3-3bd8c4e5e6e2" Version="3">\n'
              '\t\t<ProjectItem Version="1">\n\t\t\t<Name>%s</Name>\n\t\t</ProjectItem>\n'
              '\t\t<ProjectItemContainer Version="1">\n\t\t\t<Items Version="1">\n%s\t\t\t</Items>\n'
              '\t\t</ProjectItemContainer>\n\t</BinProjectItem>\n'
              % (bin_uid, name, "".join('\t\t\t\t<Item Index="%d" ObjectURef="%s"/>\n' % (k, i) for k, i in enumerate(items))))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the .prproj (gzip) to write")
    parser.add_argument("--media", type=int, default=4000)
    parser.add_argument("--sequences", type=int, default=300)
    parser.add_argument("--video-tracks", type=int, default=3)
    parser.add_argument("--audio-tracks", type=int, default=2)
    parser.add_argument("--items-per-track", type=int, default=40)
    parser.add_argument("--fanout", type=int, default=4, help="nested sequences placed in each sequence")
    parser.add_argument("--seq-list", help="file that receives the top sequence's identifier")
    parser.add_argument("--level", type=int, default=6, help="gzip level")
    parser.add_argument("--track-fix-actions", help="file that receives rewrite actions for the first "
                        "--track-fix-count track items with motion keyframes: a fixKeyFrames_trackItem of two "
                        "frames and a setTrackItemInfos moving the in point one frame later, for each")
    parser.add_argument("--track-fix-count", type=int, default=1000)
    parser.add_argument("--channel-groups", action="store_true",
                        help="stereo channel layouts and one stereo channel group per master clip")
    args = parser.parse_args()
    args.keyframed_items = []
    rng = random.Random(8)

    sequences = []
    for s in range(args.sequences):
        children = [c for c in range(s * args.fanout + 1, s * args.fanout + 1 + args.fanout) if c < args.sequences]
        sequences.append({"sequence": uid(10, s), "master": uid(11, s), "item": uid(12, s),
                          "name": "Reel %03d - Scene %d" % (s, s % 17), "children": children, "links": [],
                          "duration": (args.items_per_track + len(children)) * 5 * TICKS_PER_SECOND})

    with open(args.output, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", compresslevel=args.level, mtime=0) as out:
        w = Writer(out)
        w.add('<?xml version="1.0" encoding="UTF-8" ?>\n<PremiereData Version="3">\n\t<Project ObjectRef="1"/>\n'
              '\t<Project ObjectID="1" ClassID="62ad66dd-0dcd-42da-a660-6d8fbde94876" Version="37">\n'
              '\t\t<RootProjectItem ObjectURef="%s"/>\n\t\t<NextSequenceID>%d</NextSequenceID>\n\t</Project>\n'
              % (uid(9, 0), args.sequences + 1))
        media = [write_media(w, i, rng, args.channel_groups) for i in range(args.media)]

        # bins: 40 top bins of media, each with a sub-bin holding half of its items; one bin of sequences
        bins, root_items = [], []
        top = 40
        for b in range(top):
            mine = [m["item"] for k, m in enumerate(media) if k % top == b]
            sub_uid = uid(13, 1000 + b)
            bins.append((sub_uid, "Selects %02d" % b, mine[len(mine) // 2:]))
            bins.append((uid(13, b), "Day %02d / Card &amp; Sound" % b, [sub_uid] + mine[:len(mine) // 2]))
            root_items.append(uid(13, b))
        bins.append((uid(13, 5000), "Sequences", [s["item"] for s in sequences]))
        root_items.append(uid(13, 5000))
        write_bins(w, bins, root_items)

        items = 0
        # children first, so a parent's placements refer to sequences already written
        for s in reversed(range(args.sequences)):
            items += write_sequence(w, s, sequences, media, rng, args)
        w.add("</PremiereData>\n")
        w.flush()
    if args.track_fix_actions:
        fixes = []
        for item, in_point, out_point in args.keyframed_items[:args.track_fix_count]:
            fixes.append({"action": "fixKeyFrames_trackItem", "itemID": item, "ticksShift": 2 * VIDEO_FRAME})
            fixes.append({"action": "setTrackItemInfos", "itemID": item, "setInOutPoints": True,
                          "trackItemInPoint": in_point + VIDEO_FRAME, "trackItemOutPoint": out_point})
        with open(args.track_fix_actions, "w") as f:
            json.dump(fixes, f)
    if args.seq_list:
        with open(args.seq_list, "w") as f:
            f.write(sequences[0]["sequence"] + "\n")
    print("xml_bytes=%d" % w.total)
    print("track_items=%d" % items)
    print("sequences=%d" % args.sequences)
    print("media=%d" % args.media)


if __name__ == "__main__":
    main()
