#!/usr/bin/env python3
"""Builds the two embedded factory patch documents of the instrument.

    resources/FactoryPatches.xml   299 synth patches ("ZEDAZIROV")
    resources/FactorySubs.xml      299 808 patches ("SUBVORN")

Usage: tools/make_factory_patches.py [output folder]   (default: resources/)

The output is fully reproducible: every value comes from fixed tables and from
random generators with fixed seeds, so running the script again writes the
same bytes. Only the Python standard library is used.

Each document is a "FACTORY" root holding "PATCH" elements; each "PATCH" has
one attribute "file" (the patch's file name without extension) and one patch
element. The numbered patches come first ("NN CATEGORY - Name", nine per
category), then fifty patches for each genre ("GENRE NN - Family Variant").
The patch's own "name" is its file name with the number taken out.

The "vol" values written here are only a start: after running this script,
run the leveller (tools/LevelFactoryPatches.cpp, built as
bk_level_factory_patches) on both documents. It renders every patch through
its engine and rewrites each "vol" so all patches play at a common loudness
with their peaks under the ceiling.
"""

import os
import random
import struct
import sys
from xml.sax.saxutils import quoteattr

VARIANTS = ["Prime", "Deluxe", "Midnight", "Golden", "Voltage"]
GENRES = ["POP", "HIP HOP", "SOUL", "EDM"]

# ---------------------------------------------------------------------------
# Value formatting: floats are stored as the double that holds the float's
# exact value, the way the instrument saves its own patches.
# ---------------------------------------------------------------------------


def f32(value):
    exact = struct.unpack("<f", struct.pack("<f", float(value)))[0]
    if exact == int(exact) and abs(exact) < 1e15:
        return str(int(exact))
    return repr(exact)


def fmt(kind, value):
    if kind == "s":
        return value
    if kind == "i":
        return str(int(value))
    if kind == "b":
        return "1" if value else "0"
    return f32(value)


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def attrs_text(pairs):
    return " ".join("%s=%s" % (k, quoteattr(v)) for k, v in pairs)


# ---------------------------------------------------------------------------
# Synth patches
# ---------------------------------------------------------------------------

SYNTH_FIELDS = [
    ("name", "s"), ("fType", "i"), ("cut", "f"), ("res", "f"), ("fEnv", "f"),
    ("ktrk", "f"), ("drive", "f"), ("aA", "f"), ("aD", "f"), ("aS", "f"),
    ("aR", "f"), ("fA", "f"), ("fD", "f"), ("fS", "f"), ("fR", "f"),
    ("glide", "f"), ("uni", "i"), ("uniSpread", "f"), ("grit", "f"),
    ("gritMode", "i"), ("crush", "f"), ("sp12", "b"), ("chorus", "f"),
    ("velvet", "f"), ("echo", "f"), ("echoDiv", "i"), ("echoFb", "f"),
    ("pp", "b"), ("wob", "f"), ("wobDiv", "i"), ("vorn", "f"), ("vol", "f"),
    ("chan", "i"), ("arp", "b"), ("arpMode", "i"), ("arpDiv", "i"),
    ("arpOct", "i"),
]
assert len(SYNTH_FIELDS) == 37

SYNTH_DEFAULTS = {
    "fType": 0, "cut": 9000.0, "res": 0.25, "fEnv": 0.0, "ktrk": 0.3,
    "drive": 0.0, "aA": 4.0, "aD": 250.0, "aS": 0.8, "aR": 180.0, "fA": 1.0,
    "fD": 300.0, "fS": 0.2, "fR": 200.0, "glide": 0.0, "uni": 1,
    "uniSpread": 14.0, "grit": 0.0, "gritMode": 0, "crush": 0.0, "sp12": False,
    "chorus": 0.0, "velvet": 0.0, "echo": 0.0, "echoDiv": 4, "echoFb": 0.35,
    "pp": True, "wob": 0.0, "wobDiv": 3, "vorn": 0.0, "vol": 0.0, "chan": 16,
    "arp": False, "arpMode": 0, "arpDiv": 6, "arpOct": 1,
}

SYNTH_CATEGORIES = [
    ("BASS", ["Rubber Floor", "Velvet Sub", "Grit Mover", "Round Bottom", "Saw Stack",
              "Night Drive", "Hollow Square", "Warm Reese", "Dusty Low"]),
    ("KEYS", ["Soft Tines", "Glass Keys", "Felt Piano", "Bright Organ", "Tape Piano",
              "Cloud Keys", "Sunday Organ", "Bell Keys", "Warm Reed"]),
    ("PADS", ["Slow Bloom", "Silk Air", "Choir Haze", "Frozen Lake", "Dream Wash",
              "Analog Dawn", "Glass Cathedral", "Deep Fog", "Soft Horizon"]),
    ("LEAD", ["Razor Lead", "Sine Whistle", "Hyper Saw", "Soul Lead", "Square Hero",
              "Glide Lead", "Thin Reed", "Fat Mono", "Laser Line"]),
    ("PLUCK", ["Bright Pluck", "Mallet Drop", "Thumb Piano", "Glass Pluck", "Nylon Pick",
               "Pizz Short", "Harp Flick", "Rubber Pluck", "Drip Pluck"]),
    ("ARP", ["Crystal Steps", "Runner", "Up Down Dream", "Random Stars", "Octave Climb",
             "Bubble Seq", "Triplet Chase", "Fast Glass", "Night Pulse"]),
    ("WOBBLE", ["Slow Wob", "Half Step Wob", "Growl Wob", "Square Wob", "Triplet Wob",
                "Tape Wob", "Dub Wob", "Filthy Wob", "Sub Wob"]),
    ("LOFI", ["Dusty Keys", "Cassette Pad", "Vinyl Bell", "Sampler Chords", "Warped Tape",
              "Bedroom Lead", "Crushed Organ", "Hazy Pluck", "Old Radio"]),
    ("STAB", ["House Stab", "Brass Hit", "Chord Stab", "Rave Stab", "Soul Horn",
              "Organ Hit", "Warehouse Stab", "Orchestra Hit", "Short Chop"]),
    ("MOTION", ["Moving Pad", "Pulse Field", "Tremolo Wash", "Pan Drift", "Filter Tide",
                "Wave Sweep", "Orbit", "Breathing Pad", "Shimmer Move"]),
    ("FX", ["Riser", "Noise Sweep", "Laser Zap", "Siren", "Impact Rumble",
            "Wind", "Glitch Bird", "Dive Bomb", "Space Drop"]),
]

SYNTH_FAMILIES = {
    "POP": [("Sparkle Keys", "KEYS"), ("Radio Bass", "BASS"), ("Chorus Pad", "PADS"),
            ("Hook Lead", "LEAD"), ("Candy Pluck", "PLUCK"), ("Sweet Arp", "ARP"),
            ("Stadium Stab", "STAB"), ("Chime Bell", "KEYS"), ("Dance Chord", "STAB"),
            ("Glow Pad", "MOTION")],
    "HIP HOP": [("Boom Bap Keys", "LOFI"), ("Dark Bell", "KEYS"), ("Trap Lead", "LEAD"),
                ("Street Pad", "PADS"), ("Dusty Organ", "LOFI"), ("Flute Loop", "LEAD"),
                ("Mob Strings", "PADS"), ("Cloud Pad", "MOTION"), ("Drill Bass", "BASS"),
                ("Cypher Pluck", "PLUCK")],
    "SOUL": [("Neo Tines", "KEYS"), ("Gospel Organ", "KEYS"), ("Silk Strings", "PADS"),
             ("Warm Bass", "BASS"), ("Falsetto Lead", "LEAD"), ("Velvet Pad", "PADS"),
             ("Church Chord", "STAB"), ("Motor City Keys", "LOFI"), ("Quiet Storm", "MOTION"),
             ("Sunset Bell", "PLUCK")],
    "EDM": [("Supersaw", "LEAD"), ("Festival Lead", "LEAD"), ("Big Room Stab", "STAB"),
            ("Future Chord", "STAB"), ("Pluck Drop", "PLUCK"), ("Pumping Pad", "MOTION"),
            ("Acid Line", "BASS"), ("Trance Gate", "ARP"), ("Growl Bass", "WOBBLE"),
            ("Hard Lead", "FX")],
}


def synth_osc(rng, wave, oct_, det, lvl, i):
    return [("i", str(i)), ("wave", str(wave)), ("path", ""), ("sname", ""),
            ("root", f32(60)), ("loopS", f32(0.25)), ("loopE", f32(0.9)),
            ("oct", str(oct_)), ("det", f32(det)), ("lvl", f32(lvl))]


def synth_lfo(i, target, shape, rate, sync, depth):
    return [("i", str(i)), ("target", str(target)), ("shape", str(shape)),
            ("rate", f32(rate)), ("sync", str(sync)), ("depth", f32(depth))]


def r(rng, lo, hi, digits=2):
    return round(rng.uniform(lo, hi), digits)


def synth_template(cat, rng, k):
    """The settings of one patch of a category; k (0..8) walks through it."""
    p = dict(SYNTH_DEFAULTS)
    waves = [0, 0]
    octs = [0, 0]
    lfo0 = (0, 0, 2.0, -1, 0.0)
    lfo1 = (0, 0, 2.0, -1, 0.0)
    if cat == "BASS":
        p.update(cut=round(rng.uniform(500, 1800)), res=r(rng, 0.1, 0.4), fEnv=r(rng, 0.2, 0.6),
                 drive=r(rng, 0.1, 0.45), aA=r(rng, 0.5, 4, 1), aD=round(rng.uniform(200, 600)),
                 aS=r(rng, 0.6, 0.95), aR=round(rng.uniform(60, 200)), fD=round(rng.uniform(120, 400)),
                 fS=r(rng, 0.05, 0.3), glide=[0, 0, 30, 0, 60, 0, 45, 0, 20][k], vol=r(rng, -3, 0, 1))
        waves = [[0, 1, 0, 2, 0, 1, 1, 0, 3][k], [1, 0, 2, 0, 0, 2, 1, 0, 2][k]]
        octs = [-1, -1]
    elif cat == "KEYS":
        p.update(cut=round(rng.uniform(2800, 7500)), res=r(rng, 0.05, 0.25), fEnv=r(rng, 0.1, 0.35),
                 aA=r(rng, 1, 8, 1), aD=round(rng.uniform(600, 1600)), aS=r(rng, 0.25, 0.6),
                 aR=round(rng.uniform(250, 600)), chorus=r(rng, 0.15, 0.4), velvet=r(rng, 0.1, 0.3),
                 ktrk=r(rng, 0.4, 0.7))
        waves = [[2, 3, 2, 1, 3, 2, 1, 2, 3][k], [3, 2, 2, 0, 2, 3, 3, 2, 1][k]]
        octs = [0, 1]
        if k in (3, 6):
            p.update(aA=2.0, aD=400.0, aS=0.9, aR=120.0)
        lfo0 = (3, 0, r(rng, 3, 6), -1, r(rng, 0.0, 0.15))
    elif cat == "PADS":
        p.update(cut=round(rng.uniform(1800, 6000)), res=r(rng, 0.1, 0.3), fEnv=r(rng, 0.0, 0.25),
                 aA=round(rng.uniform(300, 1200)), aD=round(rng.uniform(1000, 2500)),
                 aS=r(rng, 0.7, 0.95), aR=round(rng.uniform(1200, 3000)), fA=round(rng.uniform(200, 900)),
                 fD=round(rng.uniform(800, 2000)), fS=r(rng, 0.3, 0.6), fR=round(rng.uniform(800, 2000)),
                 uni=rng.choice([3, 4, 5]), uniSpread=r(rng, 14, 28, 1), chorus=r(rng, 0.3, 0.55),
                 velvet=r(rng, 0.35, 0.65), vol=r(rng, -4, -1, 1))
        waves = [[0, 0, 3, 2, 0, 0, 3, 0, 2][k], [3, 2, 0, 0, 1, 3, 2, 4, 0][k]]
        lfo0 = (2, 0, r(rng, 0.1, 0.5), -1, r(rng, 0.15, 0.35))
    elif cat == "LEAD":
        p.update(cut=round(rng.uniform(3500, 9500)), res=r(rng, 0.15, 0.45), fEnv=r(rng, 0.1, 0.4),
                 drive=r(rng, 0.0, 0.35), aA=r(rng, 1, 10, 1), aD=round(rng.uniform(200, 500)),
                 aS=r(rng, 0.7, 0.95), aR=round(rng.uniform(120, 320)), glide=round(rng.uniform(10, 90)),
                 uni=rng.choice([1, 1, 2, 3]), echo=r(rng, 0.1, 0.3), echoDiv=rng.choice([3, 4, 5]))
        waves = [[0, 2, 0, 1, 1, 0, 3, 0, 1][k], [1, 2, 0, 0, 1, 0, 3, 1, 0][k]]
        lfo0 = (1, 0, r(rng, 4.5, 6.5), -1, r(rng, 0.02, 0.08))
    elif cat == "PLUCK":
        p.update(cut=round(rng.uniform(1000, 3200)), res=r(rng, 0.1, 0.35), fEnv=r(rng, 0.45, 0.85),
                 aA=r(rng, 0, 2, 1), aD=round(rng.uniform(150, 450)), aS=0.0,
                 aR=round(rng.uniform(120, 320)), fA=0.0, fD=round(rng.uniform(80, 260)), fS=0.0,
                 fR=round(rng.uniform(100, 250)), velvet=r(rng, 0.1, 0.3), echo=r(rng, 0.0, 0.2))
        waves = [[0, 2, 3, 1, 0, 0, 3, 1, 2][k], [1, 3, 2, 2, 3, 0, 2, 0, 2][k]]
        octs = [0, 1]
    elif cat == "ARP":
        p.update(cut=round(rng.uniform(1500, 5000)), res=r(rng, 0.15, 0.4), fEnv=r(rng, 0.3, 0.6),
                 aA=r(rng, 0, 3, 1), aD=round(rng.uniform(150, 350)), aS=r(rng, 0.0, 0.3),
                 aR=round(rng.uniform(100, 250)), fD=round(rng.uniform(100, 250)), fS=0.1,
                 arp=True, arpMode=k % 4, arpDiv=[6, 6, 3, 6, 7, 6, 5, 8, 6][k], arpOct=[1, 2, 2, 2, 3, 1, 2, 2, 1][k],
                 echo=r(rng, 0.1, 0.3), echoDiv=rng.choice([4, 5, 3]))
        waves = [[1, 0, 2, 3, 0, 1, 0, 3, 1][k], [0, 1, 3, 2, 1, 0, 0, 2, 3][k]]
    elif cat == "WOBBLE":
        p.update(cut=round(rng.uniform(700, 2500)), res=r(rng, 0.3, 0.6), drive=r(rng, 0.3, 0.7),
                 aA=r(rng, 0.5, 3, 1), aD=round(rng.uniform(300, 600)), aS=r(rng, 0.8, 1.0),
                 aR=round(rng.uniform(80, 200)), wob=r(rng, 0.5, 0.95),
                 wobDiv=[2, 3, 3, 6, 5, 2, 1, 7, 3][k], vol=r(rng, -4, -1, 1))
        waves = [[0, 1, 0, 1, 0, 0, 1, 0, 2][k], [1, 0, 0, 1, 2, 1, 0, 1, 2][k]]
        octs = [-1, -1]
    elif cat == "LOFI":
        p.update(cut=round(rng.uniform(2200, 5000)), res=r(rng, 0.1, 0.3), aA=r(rng, 2, 30, 1),
                 aD=round(rng.uniform(400, 1200)), aS=r(rng, 0.4, 0.8), aR=round(rng.uniform(300, 800)),
                 grit=r(rng, 0.25, 0.6), gritMode=k % 2, crush=r(rng, 0.1, 0.35), sp12=(k % 3 != 1),
                 chorus=r(rng, 0.1, 0.3), velvet=r(rng, 0.15, 0.35), vorn=r(rng, 0.0, 0.3))
        waves = [[2, 3, 2, 0, 3, 1, 1, 3, 2][k], [3, 2, 2, 3, 0, 0, 3, 2, 1][k]]
        lfo0 = (1, 0, r(rng, 0.3, 1.2), -1, r(rng, 0.01, 0.04))
    elif cat == "STAB":
        p.update(cut=round(rng.uniform(1500, 5500)), res=r(rng, 0.15, 0.4), fEnv=r(rng, 0.3, 0.6),
                 aA=r(rng, 0, 2, 1), aD=round(rng.uniform(180, 420)), aS=r(rng, 0.0, 0.2),
                 aR=round(rng.uniform(90, 220)), fD=round(rng.uniform(120, 300)), fS=0.1,
                 uni=rng.choice([2, 3, 4]), uniSpread=r(rng, 10, 22, 1), velvet=r(rng, 0.15, 0.4))
        waves = [[0, 1, 0, 0, 1, 3, 0, 0, 1][k], [0, 0, 1, 0, 1, 2, 1, 3, 0][k]]
        octs = [0, 0]
    elif cat == "MOTION":
        p.update(cut=round(rng.uniform(1500, 5000)), res=r(rng, 0.15, 0.4), aA=round(rng.uniform(80, 500)),
                 aD=round(rng.uniform(800, 2000)), aS=r(rng, 0.6, 0.9), aR=round(rng.uniform(600, 2000)),
                 uni=rng.choice([2, 3]), chorus=r(rng, 0.2, 0.4), velvet=r(rng, 0.25, 0.5))
        waves = [[0, 1, 3, 0, 0, 2, 3, 0, 1][k], [3, 0, 2, 1, 0, 3, 0, 4, 2][k]]
        lfo0 = (2, [0, 1, 2, 0, 1, 3, 0, 1, 0][k], r(rng, 0.1, 2.0), [-1, 3, -1, 2, 6, -1, 1, -1, 4][k], r(rng, 0.3, 0.7))
        lfo1 = ([4, 3, 3, 4, 4, 2, 4, 3, 1][k], 1, r(rng, 0.1, 1.0), -1, r(rng, 0.2, 0.6))
    elif cat == "FX":
        p.update(fType=[2, 0, 1, 0, 0, 2, 2, 0, 1][k], cut=round(rng.uniform(800, 6000)), res=r(rng, 0.3, 0.7),
                 fEnv=[0.8, 0.6, -0.7, 0.0, -0.5, 0.3, 0.9, -0.9, 0.5][k], aA=round(rng.uniform(0, 1500)),
                 aD=round(rng.uniform(500, 3000)), aS=r(rng, 0.2, 0.8), aR=round(rng.uniform(800, 4000)),
                 fA=round(rng.uniform(200, 2000)), fD=round(rng.uniform(500, 3000)),
                 echo=r(rng, 0.25, 0.5), echoFb=r(rng, 0.4, 0.7), velvet=r(rng, 0.3, 0.6))
        waves = [[4, 4, 1, 2, 0, 4, 3, 0, 2][k], [0, 4, 2, 3, 1, 4, 1, 0, 4][k]]
        lfo0 = (1, [0, 3, 1, 0, 3, 0, 3, 1, 0][k], r(rng, 0.2, 8.0), -1, r(rng, 0.3, 0.9))
    return p, waves, octs, lfo0, lfo1


def apply_variant(p, variant, rng):
    if variant == "Deluxe":
        p["uni"] = min(7, p["uni"] + 2)
        p["uniSpread"] = round(min(40.0, p["uniSpread"] + 6), 1)
        p["chorus"] = round(min(1.0, p["chorus"] + 0.2), 2)
    elif variant == "Midnight":
        p["cut"] = round(max(200.0, p["cut"] * 0.6))
        p["velvet"] = round(min(1.0, p["velvet"] + 0.2), 2)
        p["aR"] = round(p["aR"] * 1.4)
    elif variant == "Golden":
        p["grit"] = round(min(1.0, p["grit"] + 0.25), 2)
        p["gritMode"] = 0
        p["sp12"] = True
        p["cut"] = round(p["cut"] * 0.85)
    elif variant == "Voltage":
        p["drive"] = round(min(1.0, p["drive"] + 0.3), 2)
        p["cut"] = round(min(18000.0, p["cut"] * 1.3))
        p["res"] = round(min(0.9, p["res"] + 0.1), 2)
        p["vol"] = round(p["vol"] - 1.5, 1)


def synth_patch_xml(file_name, name, cat, rng, k, osc_count, variant=None):
    p, waves, octs, lfo0, lfo1 = synth_template(cat, rng, k)
    if variant is not None:
        apply_variant(p, variant, rng)
    p["name"] = name
    p["chan"] = 16
    # the default saws of the unlisted slots join the sound: leave headroom
    p["vol"] = round(p["vol"] - 1.5 * (4 - osc_count), 1)

    oscs = []
    for i in range(osc_count):
        if i < 2:
            wave, oct_ = waves[i], octs[i]
            det = 0.0 if i == 0 else r(rng, 3, 12, 1)
            lvl = 0.8 if i == 0 else r(rng, 0.4, 0.7)
        elif i == 2:
            # a sub oscillator an octave down
            wave, oct_, det, lvl = 2, max(-3, octs[0] - 1), 0.0, r(rng, 0.25, 0.5)
        else:
            # a quiet detuned layer for width
            wave, oct_, det, lvl = waves[0], octs[0], -r(rng, 4, 14, 1), r(rng, 0.2, 0.45)
        oscs.append(synth_osc(rng, wave, oct_, det, lvl, i))

    lines = ["  <PATCH file=%s>" % quoteattr(file_name)]
    lines.append("    <ZEDAZIROV %s>" % attrs_text([(f, fmt(t, p[f])) for f, t in SYNTH_FIELDS]))
    for osc in oscs:
        lines.append("      <OSC %s/>" % attrs_text(osc))
    lines.append("      <LFO %s/>" % attrs_text(synth_lfo(0, *lfo0)))
    lines.append("      <LFO %s/>" % attrs_text(synth_lfo(1, *lfo1)))
    lines.append("    </ZEDAZIROV>")
    lines.append("  </PATCH>")
    return lines


# An oscillator slot that a patch does not list plays the record's default, a
# saw at level 0.8. So the patches that list the fewest oscillators are those
# whose sound a stack of saws suits best, in this order of categories.
SAW_FRIENDLY = ["WOBBLE", "LEAD", "STAB", "BASS", "PADS", "ARP", "MOTION", "PLUCK", "LOFI", "KEYS", "FX"]


def synth_categories_in_order():
    cats = []
    for cat, names in SYNTH_CATEGORIES:
        cats += [cat] * len(names)
    for genre in GENRES:
        for family, cat in SYNTH_FAMILIES[genre]:
            cats += [cat] * len(VARIANTS)
    return cats


def oscillator_counts():
    """How many oscillators each of the 299 patches lists: 10 list one, 90 two,
    95 three and 104 four."""
    cats = synth_categories_in_order()
    tie = list(range(len(cats)))
    random.Random(7).shuffle(tie)
    order = sorted(range(len(cats)), key=lambda n: (SAW_FRIENDLY.index(cats[n]), tie[n]))
    pool = [1] * 10 + [2] * 90 + [3] * 95 + [4] * 104
    counts = [0] * len(cats)
    for n, c in zip(order, pool):
        counts[n] = c
    return counts


def synth_document():
    rng = random.Random(20231108)
    counts = oscillator_counts()

    lines = []
    n = 0
    number = 1
    for cat, names in SYNTH_CATEGORIES:
        for k, nm in enumerate(names):
            name = "%s - %s" % (cat, nm)
            lines += synth_patch_xml("%02d %s" % (number, name), name, cat, rng, k, counts[n])
            number += 1
            n += 1
    for genre in GENRES:
        for f, (family, cat) in enumerate(SYNTH_FAMILIES[genre]):
            for v, variant in enumerate(VARIANTS):
                nn = f * 5 + v + 1
                label = "%s %s" % (family, variant)
                lines += synth_patch_xml("%s %02d - %s" % (genre, nn, label), "%s - %s" % (genre, label),
                                         cat, rng, (f + v) % 9, counts[n], variant)
                n += 1
    assert n == 299
    return lines


# ---------------------------------------------------------------------------
# 808 patches
# ---------------------------------------------------------------------------

SUB_FIELDS = [
    ("name", "s"), ("tune", "f"), ("glide", "f"), ("drop", "f"), ("dropMs", "f"),
    ("atk", "f"), ("dec", "f"), ("rel", "f"), ("gate", "b"), ("click", "f"),
    ("harm", "f"), ("drive", "f"), ("tone", "f"), ("vol", "f"), ("chan", "i"),
]
assert len(SUB_FIELDS) == 15

SUB_CATEGORIES = [
    ("CLASSIC", ["808 Silk", "Long Boom", "Tight Classic", "Round Sub", "Vintage Tail",
                 "Clean Tail", "Studio Sub", "Warm Classic", "Pure Sine"]),
    ("KNOCK", ["Knock Hard", "Punchy Knock", "Door Knock", "Wood Knock", "Heavy Knock",
               "Short Knock", "Chest Knock", "Snap Knock", "Thud"]),
    ("DISTORTED", ["Blown Speaker", "Fuzz Sub", "Crunch Boom", "Clip Monster", "Dirt Road",
                   "Saturated Boom", "Broken Amp", "Grind", "Overdrive Tail"]),
    ("SMOOTH", ["Butter Sub", "Silk Tail", "Soft Boom", "Cream", "Round Velvet",
                "Smooth Operator", "Gentle Low", "Pillow Sub", "Easy Glide"]),
    ("GLIDE", ["Slide Away", "Long Slide", "Portamento Sub", "Drift Down", "Glide King",
               "Snake Slide", "Liquid Slide", "Bend Sub", "Slow Slide"]),
    ("PUNCH", ["Punch Sub", "Jab", "Fist", "Hard Hitter", "Quick Punch",
               "Body Blow", "Boxer", "Hit Sub", "Strike"]),
    ("DEEP", ["Deep Sea", "Abyss", "Subterranean", "Low End Theory", "Trench",
              "Floor Shaker", "Basement", "Deep Hum", "Earthquake"]),
    ("GATE", ["Gated Sub", "Short Gate", "Stutter Sub", "Hold Sub", "Chopped Low",
              "Staccato Sub", "Tight Gate", "Pulse Gate", "Key Gate"]),
    ("TONAL", ["Tonal Sub", "Melodic Boom", "Bass Note", "Pitched Boom", "Singing Sub",
               "Harmonic Low", "Tuned Tail", "Chord Root", "Tonal Drift"]),
    ("LOFI", ["Dusty Boom", "Tape Sub", "Vinyl Boom", "Muffled Sub", "Crate Low",
              "Old Sampler", "Warm Tape", "Dark Dust", "Cassette Sub"]),
    ("SLAP", ["Slap Sub", "Bright Slap", "Click Slap", "Snap Sub", "Funk Slap",
              "Rubber Slap", "Tight Slap", "High Slap", "Pop Slap"]),
]

SUB_FAMILIES = {
    "POP": [("Radio Sub", "SMOOTH"), ("Chart Boom", "CLASSIC"), ("Clean Pop", "CLASSIC"),
            ("Bubble Sub", "SLAP"), ("Bright Low", "TONAL"), ("Dance Sub", "PUNCH"),
            ("Pop Knock", "KNOCK"), ("Glossy Tail", "SMOOTH"), ("Hook Sub", "TONAL"),
            ("Shiny Boom", "SLAP")],
    "HIP HOP": [("Trap Boom", "CLASSIC"), ("Drill Slide", "GLIDE"), ("Boom Bap Sub", "LOFI"),
                ("Street Knock", "KNOCK"), ("River Low", "DEEP"), ("Cloud Sub", "SMOOTH"),
                ("Southern Tail", "DISTORTED"), ("Dirty Low", "DISTORTED"), ("Mob Sub", "GLIDE"),
                ("Bell Sub", "TONAL")],
    "SOUL": [("Warm Soul Sub", "SMOOTH"), ("Gospel Low", "DEEP"), ("Velvet Boom", "SMOOTH"),
             ("Neo Sub", "TONAL"), ("Motor City Low", "LOFI"), ("Church Sub", "DEEP"),
             ("Silk Soul", "CLASSIC"), ("Quiet Storm Sub", "SMOOTH"), ("Smooth Groove", "GATE"),
             ("Honey Low", "LOFI")],
    "EDM": [("Festival Sub", "PUNCH"), ("Drop Sub", "DISTORTED"), ("Big Room Boom", "KNOCK"),
            ("Wobble Sub", "DISTORTED"), ("Future Sub", "TONAL"), ("Hard Sub", "PUNCH"),
            ("Rave Low", "GATE"), ("Electro Punch", "SLAP"), ("Trance Sub", "DEEP"),
            ("House Sub", "GATE")],
}

SUB_DEFAULTS = {"tune": 0.0, "glide": 60.0, "drop": 24.0, "dropMs": 60.0, "atk": 1.0, "dec": 1200.0,
                "rel": 300.0, "gate": False, "click": 0.35, "harm": 0.25, "drive": 0.3, "tone": 4000.0,
                "vol": 0.0, "chan": 15}


def sub_template(cat, rng, k):
    p = dict(SUB_DEFAULTS)
    if cat == "CLASSIC":
        p.update(glide=60.0, drop=r(rng, 12, 26, 0), dropMs=r(rng, 35, 70, 0), atk=1.0,
                 dec=round(rng.uniform(700, 1800)), rel=round(rng.uniform(200, 400)), click=r(rng, 0.15, 0.35),
                 harm=r(rng, 0.05, 0.25), drive=r(rng, 0.1, 0.3), tone=round(rng.uniform(2200, 4500)))
    elif cat == "KNOCK":
        p.update(glide=r(rng, 20, 60, 0), drop=r(rng, 24, 40, 0), dropMs=r(rng, 15, 35, 0), atk=0.0,
                 dec=round(rng.uniform(400, 900)), rel=round(rng.uniform(120, 250)), click=r(rng, 0.55, 0.9),
                 harm=r(rng, 0.2, 0.45), drive=r(rng, 0.3, 0.55), tone=round(rng.uniform(3500, 7000)))
    elif cat == "DISTORTED":
        p.update(glide=r(rng, 40, 100, 0), drop=r(rng, 18, 30, 0), dropMs=r(rng, 40, 80, 0), atk=1.0,
                 dec=round(rng.uniform(900, 2500)), rel=round(rng.uniform(250, 500)), click=r(rng, 0.3, 0.6),
                 harm=r(rng, 0.4, 0.8), drive=r(rng, 0.65, 1.0), tone=round(rng.uniform(4000, 9000)),
                 vol=r(rng, -5, -2, 1))
    elif cat == "SMOOTH":
        p.update(glide=r(rng, 60, 120, 0), drop=r(rng, 6, 14, 0), dropMs=r(rng, 60, 120, 0),
                 atk=r(rng, 2, 8, 0), dec=round(rng.uniform(1200, 2600)), rel=round(rng.uniform(300, 600)),
                 click=r(rng, 0.0, 0.12), harm=r(rng, 0.0, 0.12), drive=r(rng, 0.0, 0.15),
                 tone=round(rng.uniform(1200, 2500)))
    elif cat == "GLIDE":
        p.update(glide=round(rng.uniform(120, 400)), drop=r(rng, 12, 24, 0), dropMs=r(rng, 40, 90, 0), atk=1.0,
                 dec=round(rng.uniform(1500, 3500)), rel=round(rng.uniform(300, 600)), click=r(rng, 0.15, 0.35),
                 harm=r(rng, 0.15, 0.35), drive=r(rng, 0.2, 0.45), tone=round(rng.uniform(2500, 5000)))
    elif cat == "PUNCH":
        p.update(glide=r(rng, 20, 60, 0), drop=r(rng, 30, 44, 0), dropMs=r(rng, 20, 40, 0), atk=0.0,
                 dec=round(rng.uniform(500, 1100)), rel=round(rng.uniform(150, 300)), click=r(rng, 0.45, 0.75),
                 harm=r(rng, 0.25, 0.45), drive=r(rng, 0.35, 0.6), tone=round(rng.uniform(4000, 7500)))
    elif cat == "DEEP":
        p.update(tune=[0, -2, -3, 0, -5, -1, -2, 0, -4][k], glide=r(rng, 60, 150, 0), drop=r(rng, 8, 16, 0),
                 dropMs=r(rng, 70, 140, 0), atk=r(rng, 1, 5, 0), dec=round(rng.uniform(2500, 5000)),
                 rel=round(rng.uniform(500, 1000)), click=r(rng, 0.05, 0.2), harm=r(rng, 0.0, 0.1),
                 drive=r(rng, 0.05, 0.2), tone=round(rng.uniform(600, 1400)))
    elif cat == "GATE":
        p.update(gate=True, glide=r(rng, 30, 90, 0), drop=r(rng, 14, 26, 0), dropMs=r(rng, 30, 60, 0), atk=1.0,
                 dec=round(rng.uniform(3000, 6000)), rel=round(rng.uniform(40, 120)), click=r(rng, 0.2, 0.45),
                 harm=r(rng, 0.15, 0.35), drive=r(rng, 0.2, 0.45), tone=round(rng.uniform(2500, 5000)))
    elif cat == "TONAL":
        p.update(glide=r(rng, 40, 100, 0), drop=r(rng, 2, 8, 0), dropMs=r(rng, 30, 60, 0),
                 atk=r(rng, 1, 4, 0), dec=round(rng.uniform(1800, 3500)), rel=round(rng.uniform(300, 600)),
                 click=r(rng, 0.05, 0.2), harm=r(rng, 0.3, 0.6), drive=r(rng, 0.15, 0.35),
                 tone=round(rng.uniform(3000, 6000)))
    elif cat == "LOFI":
        p.update(glide=r(rng, 40, 90, 0), drop=r(rng, 10, 20, 0), dropMs=r(rng, 40, 80, 0), atk=r(rng, 2, 6, 0),
                 dec=round(rng.uniform(800, 1800)), rel=round(rng.uniform(250, 450)), click=r(rng, 0.1, 0.3),
                 harm=r(rng, 0.2, 0.4), drive=r(rng, 0.3, 0.55), tone=round(rng.uniform(900, 1800)),
                 vol=r(rng, -2, 1, 1))
    elif cat == "SLAP":
        p.update(glide=r(rng, 20, 50, 0), drop=r(rng, 20, 34, 0), dropMs=r(rng, 10, 25, 0), atk=0.0,
                 dec=round(rng.uniform(300, 700)), rel=round(rng.uniform(100, 200)), click=r(rng, 0.7, 1.0),
                 harm=r(rng, 0.3, 0.55), drive=r(rng, 0.25, 0.5), tone=round(rng.uniform(6000, 11000)))
    return p


def apply_sub_variant(p, variant):
    if variant == "Deluxe":
        p["harm"] = round(min(1.0, p["harm"] + 0.15), 2)
        p["dec"] = round(min(8000.0, p["dec"] * 1.25))
    elif variant == "Midnight":
        p["tone"] = round(max(200.0, p["tone"] * 0.55))
        p["click"] = round(max(0.0, p["click"] - 0.15), 2)
        p["tune"] = p["tune"] - 2
    elif variant == "Golden":
        p["drive"] = round(min(1.0, p["drive"] + 0.2), 2)
        p["tone"] = round(p["tone"] * 0.8)
        p["atk"] = p["atk"] + 2
    elif variant == "Voltage":
        p["drive"] = round(min(1.0, p["drive"] + 0.35), 2)
        p["click"] = round(min(1.0, p["click"] + 0.2), 2)
        p["tone"] = round(min(12000.0, p["tone"] * 1.3))
        p["vol"] = round(p["vol"] - 2.0, 1)


# The first factory 808 patch is the instrument's signature sound.
SILK = {"tune": 0.0, "glide": 60.0, "drop": 18.0, "dropMs": 45.0, "atk": 1.0, "dec": 900.0, "rel": 300.0,
        "gate": False, "click": 0.2, "harm": 0.1, "drive": 0.15, "tone": 2500.0, "vol": 0.0, "chan": 15}


def sub_patch_xml(file_name, name, p):
    p = dict(p)
    p["name"] = name
    p["chan"] = 15
    return ["  <PATCH file=%s>" % quoteattr(file_name),
            "    <SUBVORN %s/>" % attrs_text([(f, fmt(t, p[f])) for f, t in SUB_FIELDS]),
            "  </PATCH>"]


def sub_document():
    rng = random.Random(808303)
    lines = []
    number = 1
    for cat, names in SUB_CATEGORIES:
        for k, nm in enumerate(names):
            p = sub_template(cat, rng, k)
            if number == 1:
                p = dict(SILK)
            name = "%s - %s" % (cat, nm)
            lines += sub_patch_xml("%02d %s" % (number, name), name, p)
            number += 1
    for genre in GENRES:
        for f, (family, cat) in enumerate(SUB_FAMILIES[genre]):
            for v, variant in enumerate(VARIANTS):
                p = sub_template(cat, rng, (f + v) % 9)
                apply_sub_variant(p, variant)
                label = "%s %s" % (family, variant)
                lines += sub_patch_xml("%s %02d - %s" % (genre, f * 5 + v + 1, label), "%s - %s" % (genre, label), p)
    return lines


def document(lines):
    text = '<?xml version="1.0" encoding="UTF-8"?>\n<FACTORY>\n' + "\n".join(lines) + "\n</FACTORY>\n"
    return text.encode("utf-8")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "resources")
    os.makedirs(out, exist_ok=True)
    for file_name, lines in (("FactoryPatches.xml", synth_document()), ("FactorySubs.xml", sub_document())):
        with open(os.path.join(out, file_name), "wb") as f:
            f.write(document(lines))


if __name__ == "__main__":
    main()
