#!/usr/bin/env python3
"""What the Ardour bench (bench/ardour_export.sh) judges, without Ardour:
its report given exports made here beside a render, and its check of the
session's connections given sessions made here.

    ArdourBenchTest.py SOURCE_DIR
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import ardour_session  # noqa: E402

RATE = 8000


def beat(frames, gain=1.0):
    """Two channels of short decaying tones, one every quarter second."""
    left, right = [], []
    for i in range(frames):
        t = (i % (RATE // 4)) / RATE
        v = gain * 0.5 * math.exp(-30.0 * t) * math.sin(2.0 * math.pi * 220.0 * t)
        left.append(v)
        right.append(0.5 * v)
    return [left, right]


def write_wav(path, chans):
    with wave.open(path, "wb") as w:
        w.setnchannels(len(chans))
        w.setsampwidth(2)
        w.setframerate(RATE)
        frames = bytearray()
        for i in range(len(chans[0])):
            for ch in chans:
                frames += struct.pack("<h", max(-32768, min(32767, int(round(ch[i] * 32767.0)))))
        w.writeframes(bytes(frames))


class ReportTest(unittest.TestCase):
    RENDER_FRAMES = 12000

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="bk-ardour-report-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.render = beat(self.RENDER_FRAMES)
        write_wav(os.path.join(self.work, "render.wav"), self.render)

    def run_report(self, exports, reference=True):
        """Writes each export (a code and its channels, None for no file,
        "hung" with its threads kept apart) and runs the report."""
        for n, (rc, chans) in enumerate(exports, 1):
            d = os.path.join(self.work, "runs", str(n))
            os.makedirs(d)
            with open(os.path.join(d, "result"), "w") as f:
                f.write("%d %s 1500\n" % (n, rc))
            with open(os.path.join(d, "log"), "w") as f:
                f.write("export log\n")
            if chans is not None:
                write_wav(os.path.join(d, "out.wav"), chans)
            if rc == "hung":
                kept = os.path.join(self.work, "hung", "export-%d-threads.txt" % n)
                os.makedirs(os.path.dirname(kept), exist_ok=True)
                with open(kept, "w") as f:
                    f.write("Thread 1\n")
                os.symlink(kept, os.path.join(d, "threads"))
        done = subprocess.run([sys.executable, os.path.join(SOURCE, "bench", "ardour_report.py"), self.work,
                               str(len(exports)), "lv2", "4", "3", "12",
                               os.path.join(self.work, "render.wav") if reference else "-", str(self.RENDER_FRAMES)],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.stderr, "")
        lines = done.stdout.splitlines()
        rows = {int(l.split("\t")[0]): l for l in lines if l[:1].isdigit()}
        return done.returncode, rows, done.stdout

    def test_each_export_unlike_the_render_fails_the_run_and_its_line_says_why(self):
        good = ("0", self.render)
        cases = [
            # what, the odd export, exit, what its line says
            ("as the render", good, 0, "matches"),
            ("a block longer, its tail silent", ("0", [ch + [0.0] * 1000 for ch in self.render]), 0, "matches"),
            ("cut short", ("0", [ch[:4000] for ch in self.render]), 1,
             "unlike it: lasts 0.500 s (4000 frames at 8000 Hz), the render's 1.500 s (12000 at 8000 Hz)"),
            ("two blocks longer", ("0", [ch + [0.0] * 2100 for ch in self.render]), 1, "lasts 1.762 s"),
            ("no file though it ended well", ("0", None), 1, "none: the export ended well and wrote no file"),
            ("silent, every sample zero", ("0", [[0.0] * self.RENDER_FRAMES] * 2), 1,
             "unlike it: silent, every sample zero: so far Ardour's: its MIDI track handed the instrument none"),
            # Below the silence level, not zero: no cause is named (the line ends there).
            ("silent, not zero", ("0", beat(self.RENDER_FRAMES, 0.001)), 1, "unlike it: silent\n"),
            ("quieter", ("0", beat(self.RENDER_FRAMES, 0.5)), 1, "unlike it: difference at -"),
            ("aborted", ("134", None), 1, "none: ended with 134"),
            ("hung", ("hung", None), 1, "none: hung; its threads are in " + os.path.join(self.work, "hung")),
        ]
        for what, odd, code, said in cases:
            with self.subTest(what):
                shutil.rmtree(os.path.join(self.work, "runs"), True)
                shutil.rmtree(os.path.join(self.work, "hung"), True)
                rc, rows, out = self.run_report([good, odd])
                self.assertEqual(rc, code, out)
                self.assertIn(said, rows[2] + "\n", out)
                self.assertIn("matches", rows[1], out)

    def test_without_a_render_an_export_is_held_to_the_ranges_length(self):
        rc, rows, out = self.run_report([("0", self.render), ("0", [ch[:6000] for ch in self.render])], reference=False)
        self.assertEqual(rc, 1, out)
        self.assertNotIn("unlike", rows[1], out)
        self.assertIn("lasts 0.750 s (6000 frames at 8000 Hz), the range's 1.500 s", rows[2], out)


def session(connections):
    """A session's routes as Ardour saves them: Master with two inputs and a
    MIDI track whose two outputs go where `connections` says."""
    ports = "".join('<Port type="audio" name="BRAKKON/audio_out %d">%s</Port>'
                    % (i + 1, "".join('<Connection other="%s"/>' % o for o in others))
                    for i, others in enumerate(connections))
    return ('<Session><Routes>'
            '<Route name="Master" default-type="audio"><IO name="Master" direction="Input">'
            '<Port type="audio" name="Master/audio_in 1"/><Port type="audio" name="Master/audio_in 2"/></IO></Route>'
            '<Route name="BRAKKON" default-type="midi"><IO name="BRAKKON" direction="Output">%s</IO></Route>'
            '</Routes></Session>' % ports)


class ConnectionTest(unittest.TestCase):
    def test_a_refusal_names_the_fault_it_found(self):
        left, right = "Master/audio_in 1", "Master/audio_in 2"
        cases = [
            ("connected", [[left], [right]], None),
            ("swapped", [[right], [left]], "outputs are swapped: BRAKKON/audio_out 1 goes to Master/audio_in 2"),
            ("unconnected", [[], []], "connected to nothing: a connection to Master is missing for each of its outputs;"
                                      " its exports would be silent"),
            ("one missing", [[left], []], "BRAKKON/audio_out 2 goes to nothing: its connection to Master/audio_in 2 is"
                                          " missing"),
            ("both to the left", [[left], [left]], "BRAKKON/audio_out 2 goes to Master/audio_in 1, not to"
                                                   " Master/audio_in 2"),
            ("one to both", [[left, right], [right]], "BRAKKON/audio_out 1 goes to Master/audio_in 2 as well as to"
                                                      " Master/audio_in 1"),
        ]
        for what, connections, said in cases:
            with self.subTest(what):
                fault = ardour_session.connection_fault(session(connections))
                if said is None:
                    self.assertIsNone(fault)
                else:
                    self.assertIsNotNone(fault)
                    self.assertIn(said, fault)


if __name__ == "__main__":
    unittest.main()
