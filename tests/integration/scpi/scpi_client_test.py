#!/usr/bin/python3
"""The control port and the export end to end: vstldrv on the simulated adapter with a
1 kHz sine of 2 V p-p, vistrel headless with --scpi on a free port, driven from PyVISA as a
user's script would; then the W key's files read back against the log of the same sweep.

usage: scpi_client_test.py VISTREL VSTLDRV
"""

import csv
import datetime
import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import wave

import numpy
import pyvisa

VISTREL = VSTLDRV = None
SINE = ["--signal=sine", "--freq=1000", "--vpp=2"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_driver(runtime):
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    drv = subprocess.Popen([VSTLDRV, "--foreground", "--sim", *SINE], env=env, cwd=runtime,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sock = os.path.join(runtime, "vstldrv", "int78")
    for _ in range(1000):
        if os.path.exists(sock):
            return drv
        time.sleep(0.01)
    drv.kill()
    raise RuntimeError("vstldrv did not start")


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def run_instrument(runtime, keys, options, timeout=60):
    with open(os.path.join(runtime, "keys.txt"), "w") as f:
        f.write(keys)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    return subprocess.run([VISTREL, "--headless", "--keys=keys.txt", *options], env=env,
                          cwd=runtime, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout)


class ControlPort(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vistrel-scpi-")
        cls.driver = start_driver(cls.dir)
        port = free_port()
        with open(os.path.join(cls.dir, "keys.txt"), "w") as f:
            f.write("<wait 300000>")
        env = dict(os.environ, XDG_RUNTIME_DIR=cls.dir)
        cls.instrument = subprocess.Popen(
            [VISTREL, "--headless", "--keys=keys.txt", f"--scpi={port}", "--trend=trend.csv"],
            env=env, cwd=cls.dir, stdout=open(os.path.join(cls.dir, "vistrel.log"), "w"),
            stderr=subprocess.STDOUT)
        # The port is listened on before the instrument's start-up pause.
        for _ in range(500):
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.01)
        else:
            raise RuntimeError("no control port")
        cls.rm = pyvisa.ResourceManager("@py")
        cls.scope = cls.rm.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET",
                                         read_termination="\n", write_termination="\n",
                                         timeout=15000)

    @classmethod
    def tearDownClass(cls):
        cls.scope.close()
        stop(cls.instrument)
        stop(cls.driver)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def query(self, text):
        return self.scope.query(text)

    def errors(self):
        codes = []
        while True:
            code = int(self.query("SYST:ERR?").split(",")[0])
            if code == 0:
                return codes
            codes.append(code)

    def sine_settings(self):
        # 1 ms/div (20 us a sample, 500 samples: five periods), 1 V/div, slope + at 0 %.
        self.scope.write("*RST;TIM:SCAL 1ms;:VOLT:SCAL 1;:CHAN:COUP DC;:TRIG:MODE POS;LEV 0")

    def test_identification(self):
        self.assertEqual(self.query("*IDN?"), "VISTREL,M2,0,2.0")

    def test_settings_round_trip(self):
        cases = [
            ("TIM:SCAL 5e-3", "TIM:SCAL?", 5e-3),
            ("timebase:scale 0.0009", "TIMEBASE:SCALE?", 1e-3),
            ("TIM:SCAL 100 ms", "TIM:SCAL?", 0.1),
            ("VOLT:SCAL 0.5", "VOLT:SCAL?", 0.5),
            ("VOLT:SCAL 120mV", "VOLT:SCAL?", 0.1),
            ("TRIG:LEV -25", "TRIG:LEV?", -25),
        ]
        for command, query, want in cases:
            self.scope.write(command)
            self.assertAlmostEqual(float(self.query(query)), want, msg=command)
        for command, query, want in [("CHAN:COUP DC", "CHAN1:COUP?", "DC"),
                                     ("CHAN:COUP AC", "CHAN:COUP?", "AC"),
                                     ("TRIG:MODE NEG", "TRIG:MODE?", "NEG"),
                                     ("TRIG:MODE EXTPOSITIVE", "TRIG:MODE?", "EXTP"),
                                     ("DISP:MODE SPEC", "DISP:MODE?", "SPEC"),
                                     ("DISP:MODE TIME", "DISP:MODE?", "TIME")]:
            self.scope.write(command)
            self.assertEqual(self.query(query), want, command)
        self.assertEqual(self.query("TRIG:MODE OFF;LEV 30;:TRIG:MODE?;LEV?"), "OFF;30")
        self.scope.write("HCOP:FILE 'screen.png'")
        self.assertEqual(self.errors(), [])
        with open(os.path.join(self.dir, "screen.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_single_sweep_reads_the_sine(self):
        self.sine_settings()
        self.scope.write("STOP")
        # Five single sweeps: a capture that the loaded machine disturbed may read wrong, as
        # on any sampled instrument without a clock of its own; their median reads true.
        sweeps = []
        for _ in range(5):
            self.assertEqual(self.query("SING;*OPC?"), "1")
            sweeps.append((float(self.query("MEAS:FREQ?")), float(self.query("MEAS:VPP?")),
                           self.query("WAV:DATA?")))
        sweeps.sort(key=lambda s: s[0])
        frequency, vpp, data = sweeps[2]
        self.assertAlmostEqual(frequency, 1000, delta=5, msg="within 0.5 %")
        self.assertAlmostEqual(vpp, 2.0, delta=0.15)

        volts = numpy.array([float(v) for v in data.split(",")])
        dt = float(self.query("WAV:XINC?"))
        self.assertEqual(len(volts), 500)
        self.assertAlmostEqual(dt, 20e-6, delta=0.2e-6)
        # A sine fitted by least squares, its frequency searched near the measured one: an
        # amplitude of 1 V, and what is left is within two converter steps (23 mV a step at
        # 1 V/div; a capture on a loaded machine has some timing jitter beside).
        t = numpy.arange(len(volts)) * dt

        def fit(f):
            w = 2 * math.pi * f
            basis = numpy.column_stack([numpy.sin(w * t), numpy.cos(w * t), numpy.ones_like(t)])
            coef, *_ = numpy.linalg.lstsq(basis, volts, rcond=None)
            return math.sqrt(numpy.mean((volts - basis @ coef) ** 2)), coef

        residual, coef = min((fit(f) for f in numpy.linspace(0.98, 1.02, 201) * frequency),
                             key=lambda r: r[0])
        self.assertAlmostEqual(math.hypot(coef[0], coef[1]), 1.0, delta=0.08)
        self.assertLess(residual, 0.05)
        # Triggered on the rising slope at 0 %: the sweep starts near 0 V, going up.
        self.assertLess(abs(volts[0]), 0.2)
        self.assertGreater(volts[5], volts[0])
        self.scope.write("RUN")

    def test_malformed_lines_leave_errors_and_the_instrument_running(self):
        cases = [
            ("FOO:BAR", -113),
            ("MEAS:FREQ", -113),             # the query without its '?'
            ("TIME:SCAL 1", -113),           # neither the short nor the long form
            ("TIM:SCAL", -109),
            ("*IDN? 1", -108),
            ("TRIG:LEV 1,2", -108),
            ("TIM:SCAL fast", -104),
            ("TIM:SCAL 1 parsec", -131),
            ("TIM:SCAL 0x10", -131),
            ("TIM:SCAL -1", -222),
            ("TRIG:LEV 101", -222),
            ("TRIG:MODE SIDEWAYS", -224),
            ("CHAN2:COUP AC", -114),
            ("HCOP:FILE 'shot.bmp'", -224),
            ("HCOP:FILE 'open", -150),
            ("X" * 5000, -363),
            ("*IDN?\x01", -101),
        ]
        self.errors()
        for line, code in cases:
            self.scope.write(line)
            self.assertEqual(self.errors(), [code], line[:40])
        self.scope.write_raw(b"\xff\xfe*IDN?\n")
        self.assertEqual(self.errors(), [-101])
        # Twenty errors unread: sixteen kept, the last one marks the overflow.
        for _ in range(20):
            self.scope.write("NOPE")
        got = self.errors()
        self.assertEqual(len(got), 16)
        self.assertEqual(got[-1], -350)
        # The instrument goes on answering and sweeping.
        self.assertEqual(self.query("*IDN?"), "VISTREL,M2,0,2.0")
        self.sine_settings()
        self.assertEqual(self.query("SING;*OPC?"), "1")
        self.assertAlmostEqual(float(self.query("MEAS:FREQ?")), 1000, delta=5)
        self.scope.write("RUN")

    def test_trend_rows(self):
        self.sine_settings()
        time.sleep(2.5)  # rows are written out once a second
        with open(os.path.join(self.dir, "trend.csv"), newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["time", "seconds_per_div", "volts_per_div", "vrms", "vmax",
                                   "vmin", "vdc", "frequency_hz", "period_s"])
        sine_rows = [r for r in rows[1:] if float(r[1]) == 1e-3]
        self.assertGreater(len(sine_rows), 5)
        for r in rows[1:]:
            datetime.datetime.fromisoformat(r[0])
            self.assertEqual(len(r), 9)
        last = sine_rows[-1]
        self.assertEqual(float(last[2]), 1.0)
        self.assertAlmostEqual(float(last[7]), 1000, delta=5)
        self.assertAlmostEqual(float(last[3]), 2 / 2 / math.sqrt(2), delta=0.05)


class Export(unittest.TestCase):
    def test_export_files_equal_the_logged_sweep(self):
        d = tempfile.mkdtemp(prefix="vistrel-export-")
        driver = start_driver(d)
        try:
            # 1 ms/div, 1 V/div; held; W exports the held sweep, L logs it once. Twice W:
            # the second export takes the next number and writes nothing over.
            keys = ("H<Right><Right><Right><Right><Right><Right>T<Right><Right><Right>"
                    "<wait 800><Space><wait 500>WL<wait 300>W<wait 300>")
            r = run_instrument(d, keys, ["-LLOG.TXT"])
            self.assertEqual(r.returncode, 0, r.stdout)
        finally:
            stop(driver)
        with open(os.path.join(d, "LOG.TXT"), newline="") as f:
            lines = f.read().split("\r\n")
        self.assertTrue(lines[1].startswith("SO, 00001,size= 500"), lines[1])
        logged = [float(v) for v in lines[23:23 + 500]]

        with open(os.path.join(d, "VSTLEXP_000.csv"), newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["seconds", "volts"])
        self.assertEqual([float(r[1]) for r in rows[1:]], logged)
        seconds = [float(r[0]) for r in rows[1:]]
        self.assertEqual(seconds[0], 0.0)
        self.assertAlmostEqual(seconds[499] / 499, 20e-6, delta=0.2e-6)

        with wave.open(os.path.join(d, "VSTLEXP_000.wav")) as w:
            self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getnframes()), (1, 2, 500))
            self.assertEqual(w.getframerate(), round(1 / (seconds[499] / 499)))
            pcm = numpy.frombuffer(w.readframes(500), dtype="<i2")
        self.assertTrue(numpy.all(pcm % 256 == 0))
        volts = (pcm.astype(int) // 256) * 1000 / 42660.0
        self.assertLess(max(abs(a - b) for a, b in zip(volts, logged)), 0.00006)

        # The second W: the next number, the same sweep.
        with open(os.path.join(d, "VSTLEXP_001.csv"), newline="") as f:
            self.assertEqual([float(r[1]) for r in list(csv.reader(f))[1:]], logged)
        self.assertTrue(os.path.exists(os.path.join(d, "VSTLEXP_001.wav")))
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    VISTREL, VSTLDRV = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
