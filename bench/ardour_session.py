#!/usr/bin/env python3
"""Puts the instrument's state and a beat into an Ardour 7 session that
ardour7-lua made with one MIDI track holding the instrument (VST3 or LV2):
the MIDI file as the track's one region, the session range the export
renders, and the state chunk as the instrument's saved state. Used by
bench/ardour_export.sh.

    ardour_session.py SESSION_FILE STATE_BIN BEAT_MID BEATS SECONDS

STATE_BIN "-" leaves the instrument's state as Ardour made it (another
instrument than this one).

A session whose MIDI track does not send each of its audio outputs to the
matching input of Master alone is refused, with the fault named (outputs
swapped, a connection missing, an output sent elsewhere): Ardour connects a
new track to Master later, on a thread of its own, so a session saved right
after adding the track may have been saved before that.

Ardour keeps a VST3's state as the base-64 text of a VST3 preset stream (a
header, the component's state, the controller's, and a list of the chunks);
an LV2's state in a folder beside the session, as the plug-in's state
properties in Turtle (JUCE's LV2 client keeps the chunk as one string, in
JUCE's own base-64 form, which bk_insert_project writes beside the chunk).
"""
import base64
import os
import re
import shutil
import struct
import sys
import xml.etree.ElementTree as ET

SUPERCLOCK = 282240000  # Ardour's superclock units per second
TICKS_PER_BEAT = 1920


def vst3_preset(old_b64, component_state):
    """The preset stream with its component state replaced, the others kept."""
    old = base64.b64decode(old_b64)
    if old[:4] != b"VST3":
        raise SystemExit("the saved VST3 state is not a preset stream")
    class_id = old[8:40]
    (list_offset,) = struct.unpack_from("<q", old, 40)
    if old[list_offset:list_offset + 4] != b"List":
        raise SystemExit("the saved VST3 state has no chunk list")
    (count,) = struct.unpack_from("<i", old, list_offset + 4)
    chunks = []
    for i in range(count):
        cid, offset, size = struct.unpack_from("<4sqq", old, list_offset + 8 + i * 20)
        chunks.append((cid, old[offset:offset + size]))
    chunks = [(cid, component_state if cid == b"Comp" else data) for cid, data in chunks]
    if not any(cid == b"Comp" for cid, _ in chunks):
        chunks.insert(0, (b"Comp", component_state))

    body = bytearray(b"VST3" + struct.pack("<i", 1) + class_id + struct.pack("<q", 0))
    entries = []
    for cid, data in chunks:
        entries.append((cid, len(body), len(data)))
        body += data
    struct.pack_into("<q", body, 40, len(body))
    body += b"List" + struct.pack("<i", len(entries))
    for cid, offset, size in entries:
        body += struct.pack("<4sqq", cid, offset, size)
    return base64.b64encode(bytes(body)).decode("ascii")


def juce_base64(data):
    """juce::MemoryBlock::toBase64Encoding: the byte count, a full stop, then
    six bits per character from JUCE's own alphabet, low bits first, and
    as many characters as JUCE writes (three past the last whole six bits)."""
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = len(data) * 8
    out = []
    for pos in range(0, (bits // 6 + 3) * 6, 6):
        value = 0
        for b in range(6):
            bit = pos + b
            if bit < bits and (data[bit >> 3] >> (bit & 7)) & 1:
                value |= 1 << b
        out.append(alphabet[value])
    return "%d.%s" % (len(data), "".join(out))


def connection_fault(xml):
    """What keeps the session's MIDI track from being heard on Master as it
    is (a sentence naming the fault: outputs swapped, a connection missing,
    an output sent elsewhere), or None when each of its audio outputs goes to
    Master's input of the same number alone and every input of Master is fed."""
    root = ET.fromstring(xml)
    routes = root.findall("./Routes/Route")
    master = next((r for r in routes if r.get("name") == "Master"), None)
    tracks = [r for r in routes if r.get("default-type") == "midi"]
    if master is None or len(tracks) != 1:
        return "the session has no Master bus or not exactly one MIDI track"
    track = tracks[0]

    def audio_ports(route, direction):
        io = next((io for io in route.findall("IO") if io.get("direction") == direction), None)
        return [] if io is None else [p for p in io.findall("Port") if p.get("type") == "audio"]

    inputs = [p.get("name") for p in audio_ports(master, "Input")]
    outputs = audio_ports(track, "Output")
    name = track.get("name")
    if not outputs or len(outputs) != len(inputs):
        return "the track %s has %d audio outputs and Master %d inputs" % (name, len(outputs), len(inputs))
    sent = [[c.get("other") for c in port.findall("Connection")] for port in outputs]
    if all(not others for others in sent):
        return ("the track %s is connected to nothing: a connection to Master is missing for each of its outputs;"
                " its exports would be silent" % name)
    if len(outputs) > 1 and all(others == [inputs[len(inputs) - 1 - i]] for i, others in enumerate(sent)) \
            and any(inputs[i] != inputs[len(inputs) - 1 - i] for i in range(len(inputs))):
        crossed = ", ".join("%s goes to %s" % (port.get("name"), others[0]) for port, others in zip(outputs, sent))
        return "the track %s's outputs are swapped: %s; its exports would have left and right swapped" % (name, crossed)
    faults = []
    for port, others, wanted in zip(outputs, sent, inputs):
        if not others:
            faults.append("%s goes to nothing: its connection to %s is missing" % (port.get("name"), wanted))
        elif wanted not in others:
            faults.append("%s goes to %s, not to %s" % (port.get("name"), ", ".join(others), wanted))
        elif len(others) > 1:
            extra = ", ".join(o for o in others if o != wanted)
            faults.append("%s goes to %s as well as to %s" % (port.get("name"), extra, wanted))
    if faults:
        return ("the track %s is not connected to Master as it should be: %s; its exports would not carry its sound"
                " as it is" % (name, "; ".join(faults)))
    return None


def main():
    session_file, state_bin, beat_mid, beats, seconds = sys.argv[1:6]
    beats = float(beats)
    seconds = float(seconds)
    session_dir = os.path.dirname(os.path.abspath(session_file))
    name = os.path.splitext(os.path.basename(session_file))[0]
    state = None
    if state_bin != "-":
        with open(state_bin, "rb") as f:
            state = f.read()
    with open(session_file, encoding="utf-8") as f:
        xml = f.read()
    fault = connection_fault(xml)
    if fault is not None:
        raise SystemExit("%s: %s" % (session_file, fault))

    midifiles = os.path.join(session_dir, "interchange", os.path.basename(session_dir), "midifiles")
    os.makedirs(midifiles, exist_ok=True)
    shutil.copyfile(beat_mid, os.path.join(midifiles, "beat.mid"))

    source_id, region_id, whole_id, range_id = "900001", "900002", "900003", "900004"
    length = "b%d@b0" % round(beats * TICKS_PER_BEAT)
    region = ('<Region name="%%s" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="%%d"'
              ' import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0"'
              ' position-locked="0" valid-transients="0" start="b0" length="%s" sync-position="b0"'
              ' ancestral-start="b0" ancestral-length="b0@b0" stretch="1" shift="1" layering-index="0" tags=""'
              ' contents="0" id="%%s" type="midi" first-edit="nothing" source-0="%s" master-source-0="%s"/>'
              % (length, source_id, source_id))
    xml = xml.replace("<Sources/>", '<Sources><Source name="beat.mid" take-id="" type="midi" flags="" id="%s"'
                      ' natural-position="b0" origin=""/></Sources>' % source_id, 1)
    xml = xml.replace("<Regions/>", "<Regions>%s</Regions>" % (region % ("beat", 1, whole_id)), 1)
    xml = xml.replace("<Locations/>", '<Locations><Location id="%s" name="session" start="a0" end="a%d"'
                      ' flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>'
                      % (range_id, round(seconds * SUPERCLOCK)), 1)
    playlist = re.search(r'<Playlist [^>]*type="midi"[^>]*/>', xml)
    if playlist is None:
        raise SystemExit("no empty MIDI playlist in " + session_file)
    xml = (xml[:playlist.start()] + playlist.group(0)[:-2] + ">" + region % ("beat.1", 0, region_id)
           + "</Playlist>" + xml[playlist.end():])

    vst3 = re.search(r'(<Processor [^>]*type="vst3"[^>]*>.*?<chunk>)([^<]*)(</chunk>)', xml, re.S)
    lv2 = re.search(r'<Processor id="(\d+)"[^>]*type="lv2"[^>]*>.*?<lv2 [^>]*state-dir="([^"]*)"', xml, re.S)
    if state is None:
        pass  # another instrument, kept as Ardour made it
    elif vst3 is not None:
        xml = xml[:vst3.start(2)] + vst3_preset(vst3.group(2), state) + xml[vst3.end(2):]
    elif lv2 is not None:
        ttl = os.path.join(session_dir, "plugins", lv2.group(1), lv2.group(2), "state.ttl")
        with open(ttl, encoding="utf-8") as f:
            text = f.read()
        saved = re.search(r'(<https://quorvel\.example/plugins/brakkon-yoq:StateString>\s*")([^"]*)(")', text)
        if saved is None:
            raise SystemExit("no instrument state in " + ttl)
        text = text[:saved.start(2)] + juce_base64(state) + text[saved.end(2):]
        with open(ttl, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        raise SystemExit("no instrument in " + session_file)

    with open(session_file, "w", encoding="utf-8") as f:
        f.write(xml)


if __name__ == "__main__":
    main()
