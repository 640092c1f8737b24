#!/usr/bin/env python3
"""The report of bench/ardour_export.sh: how each export ended, how long it
took, how its file compares with the most common one and with the headless
host's render, then a summary. Exits 1 when an export did not end well,
wrote no file, is silent, is not as long as the render (or, without one, as
the session's range) within a block, or does not sound as the render does.

    ardour_report.py WORK EXPORTS LABEL INSERTS PARALLEL BUSY REFERENCE RANGE_FRAMES
    ardour_report.py --frames WAV    prints the WAV file's length in frames

WORK holds runs/N/{result,log,out.wav,threads} for N = 1..EXPORTS: result is
"N CODE MILLISECONDS" (CODE an exit status or "hung"), threads the threads of
a hung export, where it was kept. REFERENCE is the headless host's render,
or "-" for another instrument. RANGE_FRAMES is the session range's length in
frames at the export's rate.
"""
import collections
import hashlib
import math
import os
import re
import struct
import sys

# Below this peak an export counts as silent.
SILENT_DBFS = -60.0
# Most an export may differ from the headless host's render, as the level of
# the difference against the render's, once the two are lined up.
MOST_DIFFERENCE_DB = -40.0
# How far apart the two may start (a host's latency compensation), in frames.
MOST_OFFSET = 4800
# What the silent exports seen so far were: an export whose file is all
# zeros, while the others of the same run sound, got none of the beat's notes
# from Ardour (see the README's bench section).
ARDOUR_SILENCE = ("so far Ardour's: its MIDI track handed the instrument none of the beat's notes"
                  " in such an export")
# How far an export's length may be from the render's: one block of
# Ardour's engine, which may end an export on its last cycle.
MOST_LENGTH_DIFFERENCE = 1024


def channels(path):
    """A WAV file's samples, one list of floats in [-1, 1) per channel, and
    its rate: plain and extensible PCM of 16, 24 or 32 bits, and 32-bit float."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s is not a WAV file" % path)
    pos, fmt_chunk, body = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if cid == b"fmt ":
            fmt_chunk = data[pos + 8:pos + 8 + size]
        elif cid == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    if fmt_chunk is None or body is None:
        raise ValueError("%s has no format or no data" % path)
    tag, count, rate = struct.unpack_from("<HHI", fmt_chunk, 0)
    bits = struct.unpack_from("<H", fmt_chunk, 14)[0]
    if tag == 0xFFFE:
        tag = struct.unpack_from("<H", fmt_chunk, 24)[0]
    width = bits // 8
    frames = len(body) // (width * count)
    if tag == 3 and bits == 32:
        values = struct.unpack("<%df" % (frames * count), body[:frames * count * 4])
    elif tag == 1 and bits in (16, 32):
        scale = float(1 << (bits - 1))
        values = [v / scale for v in struct.unpack("<%d%s" % (frames * count, "h" if bits == 16 else "i"),
                                                   body[:frames * count * width])]
    elif tag == 1 and bits == 24:
        values = [int.from_bytes(body[i:i + 3], "little", signed=True) / 8388608.0
                  for i in range(0, frames * count * 3, 3)]
    else:
        raise ValueError("%s: WAV format %d with %d bits is not read here" % (path, tag, bits))
    return [list(values[c::count]) for c in range(count)], rate


def peak(chans):
    return max((abs(v) for ch in chans for v in ch), default=0.0)


def db(ratio):
    return 20.0 * math.log10(ratio) if ratio > 0.0 else -200.0


def onset(chans, level):
    """The first frame at which a channel reaches `level`."""
    return min((next((i for i, v in enumerate(ch) if abs(v) >= level), len(ch)) for ch in chans), default=0)


def difference(got, want, lag, start=0, frames=None):
    """The level of got (moved back by lag frames) less want, against want's
    level, over the frames both hold, in dB."""
    diff = ref = 0.0
    for g, w in zip(got, want):
        end = min(len(w), len(g) - lag)
        if frames is not None:
            end = min(end, start + frames)
        for i in range(max(start, -lag), end):
            d = g[i + lag] - w[i]
            diff += d * d
            ref += w[i] * w[i]
    return 10.0 * math.log10(diff / ref) if diff > 0.0 and ref > 0.0 else (-200.0 if ref > 0.0 else 200.0)


def against_render(got, rate, want, want_rate):
    """How an export compares with the render: its offset in frames and the
    level of the difference, lined up where the two match best."""
    if rate != want_rate or len(got) != len(want):
        return None, "%d Hz, %d channels against the render's %d Hz, %d" % (rate, len(got), want_rate, len(want))
    start = onset(want, 0.25 * peak(want))
    guess = onset(got, 0.25 * peak(got)) - start
    window = rate // 4
    lags = [lag for lag in range(guess - 64, guess + 65) if abs(lag) <= MOST_OFFSET]
    if not lags:
        return None, "starts %.1f ms from the render" % (1000.0 * guess / rate)
    lag = min(lags, key=lambda l: difference(got, want, l, start, window))
    return lag, difference(got, want, lag)


def main():
    if sys.argv[1:2] == ["--frames"]:
        print(len(channels(sys.argv[2])[0][0]))
        return 0
    work, exports, label, inserts, parallel, busy, reference, range_frames = sys.argv[1:9]
    exports, range_frames = int(exports), int(range_frames)

    runs = []
    for n in range(1, exports + 1):
        d = os.path.join(work, "runs", str(n))
        _, rc, ms = open(os.path.join(d, "result")).read().split()
        out = os.path.join(d, "out.wav")
        digest = None
        if rc == "0" and os.path.exists(out):
            with open(out, "rb") as f:
                digest = hashlib.md5(f.read()).hexdigest()
        log = open(os.path.join(d, "log"), errors="replace").read() if os.path.exists(os.path.join(d, "log")) else ""
        said = [l for l in log.splitlines()
                if re.search(r"AddressSanitizer|free\(\)|double free|corrupted|Aborted|SUMMARY", l)]
        threads = os.path.join(d, "threads")
        threads = os.path.realpath(threads) if os.path.exists(threads) else None
        runs.append((n, rc, int(ms) / 1000.0, digest, out, said, threads))

    render = channels(reference) if reference != "-" else None
    common = collections.Counter(r[3] for r in runs if r[3]).most_common(1)
    common_file = next((r[4] for r in runs if common and r[3] == common[0][0]), None)
    try:
        ref = channels(common_file)[0] if common_file else None
    except (ValueError, struct.error):
        ref = None
    # What every export must last: the render, else the session's range.
    if render is not None:
        want_frames, want_what = len(render[0][0]), "the render's"
    else:
        want_frames, want_what = range_frames, "the range's"

    print("# %s, %s inserts, %d exports, %s at once beside %s busy loops"
          % (label.upper(), inserts, exports, parallel, busy))
    if render is not None:
        print("# the headless host's render peaks at %.1f dBFS and lasts %.3f s"
              % (db(peak(render[0])), want_frames / render[1]))
    else:
        print("# another instrument: no render to compare with; the range lasts %d frames" % range_frames)
    print("export\tended\tseconds\tpeak dBFS\tfile\tagainst the render")
    counts = collections.Counter()
    for n, rc, seconds, digest, out, said, threads in runs:
        top, what, versus = "-", "-", "-"
        if rc == "hung":
            counts["hung"] += 1
            what = "none: hung" + ("; its threads are in " + threads if threads else "; its threads were not written")
        elif rc != "0":
            counts["failed"] += 1
            what = "none: ended with %s" % rc
        elif digest is None:
            counts["no file"] += 1
            what = "none: the export ended well and wrote no file"
        else:
            try:
                got, rate = channels(out)
            except (ValueError, struct.error) as e:
                counts["unreadable"] += 1
                print("%d\t%s\t%.1f\t-\tnone: its file is not read: %s\t-" % (n, rc, seconds, e))
                continue
            top = "%.1f" % db(peak(got))
            if digest == common[0][0]:
                what = "the common file"
            elif ref is None:
                what = "differs from the common file"
            else:
                first = next((i for i in range(min(len(got[0]), len(ref[0]))) if got[0][i] != ref[0][i]), None)
                last = max((i for i in range(min(len(got[0]), len(ref[0]))) if got[0][i] != ref[0][i]), default=None)
                # A file of zeros differs wherever the common one sounds.
                what = ("all zeros, where the common file sounds from %.3f s to %.3f s" if peak(got) == 0.0
                        else "differs from %.3f s to %.3f s") % (first / rate, last / rate) if first is not None \
                    else "differs in length"
            frames = len(got[0])
            wanted_rate = render[1] if render is not None else rate
            faults = []
            if abs(frames - want_frames) > MOST_LENGTH_DIFFERENCE or rate != wanted_rate:
                counts["length"] += 1
                faults.append("lasts %.3f s (%d frames at %d Hz), %s %.3f s (%d at %d Hz)" % (
                    frames / rate, frames, rate, want_what, want_frames / wanted_rate, want_frames, wanted_rate))
            if db(peak(got)) < SILENT_DBFS:
                counts["silent"] += 1
                faults.append("silent" if peak(got) > 0.0 else "silent, every sample zero: " + ARDOUR_SILENCE)
            elif render is not None and not faults:
                lag, level = against_render(got, rate, *render)
                if lag is None:
                    counts["unlike"] += 1
                    faults.append(level)
                elif level > MOST_DIFFERENCE_DB:
                    counts["unlike"] += 1
                    faults.append("difference at %.1f dB, %+d frames" % (level, lag))
                else:
                    versus = "matches: difference at %.1f dB, %+d frames" % (level, lag)
            if faults:
                versus = "unlike it: " + "; ".join(faults)
        print("%d\t%s\t%.1f\t%s\t%s\t%s" % (n, {"0": "ok", "134": "abort"}.get(rc, rc), seconds, top, what, versus))
        for line in said[:6]:
            print("\t\t" + line)

    same = sum(1 for r in runs if common and r[3] == common[0][0])
    ended_ok = sum(r[1] == "0" for r in runs)
    print("# identical files: %d of %d; ended ok: %d; aborted: %d; hung: %d; other: %d" % (
        same, exports, ended_ok, sum(r[1] == "134" for r in runs), counts["hung"],
        sum(r[1] not in ("0", "134", "hung") for r in runs)))
    print("# no file: %d; unreadable: %d; length unlike %s (by more than %d frames): %d; silent: %d;"
          " unlike the render (difference above %.0f dB): %s"
          % (counts["no file"], counts["unreadable"], want_what, MOST_LENGTH_DIFFERENCE, counts["length"],
             counts["silent"], MOST_DIFFERENCE_DB, counts["unlike"] if render is not None else "not compared"))
    kept = [r[6] for r in runs if r[6]]
    if kept:
        print("# threads of the hung exports, kept: " + " ".join(kept))
    bad = ended_ok != exports or any(counts[k] for k in ("no file", "unreadable", "length", "silent", "unlike"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
