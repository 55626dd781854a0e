#!/usr/bin/python3
"""Capture-to-wire latency: clicks played into the default sink of a private PulseAudio
daemon, timed from the moment the sound server plays each click to the arrival of the
WebSocket message that holds its first sample, through the capture helper (the sender's auto
input) and through the README's parec recipe, in one run. Also the CPU time of the capturing
process.

When the server plays a click is taken from a reference recorder on the sink's monitor with
2 ms fragments, read by a thread that does nothing else: the player's own buffering (which
grows after underruns) is not part of what is measured.

Usage: capture_latency.py BIN_DIR [--clicks 200] [--interval-ms 250] [--only helper|parec]
"""
import argparse
import array
import asyncio
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import websockets

RATE = 48000
BLOCK_FRAMES = 240  # 5 ms
PARE_COMMAND = ("parec --device=@DEFAULT_MONITOR@ --format=float32le --rate=48000 --channels=2 "
                "--raw --latency-msec=20")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Daemon:
    """A PulseAudio daemon of our own with one null sink at 48 kHz as the default output."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="loudnest-latency-")
        os.makedirs(f"{self.dir}/run", mode=0o700)
        os.makedirs(f"{self.dir}/home")
        with open(f"{self.dir}/client.conf", "w") as conf:
            conf.write("autospawn = no\n")
        os.environ.update(XDG_RUNTIME_DIR=f"{self.dir}/run", HOME=f"{self.dir}/home",
                          PULSE_CLIENTCONFIG=f"{self.dir}/client.conf")
        for name in ("PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE"):
            os.environ.pop(name, None)
        self.log = open(f"{self.dir}/daemon.log", "w")
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
             "--realtime=no", "--high-priority=no", "--log-target=stderr",
             "--load=module-null-sink sink_name=loudnest_bench rate=48000",
             "--load=module-native-protocol-unix"], stdout=self.log, stderr=self.log)
        for _ in range(200):
            if subprocess.run(["pactl", "info"], capture_output=True).returncode == 0:
                return
            time.sleep(0.05)
        raise RuntimeError("the PulseAudio daemon did not answer")

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Clicker:
    """Feeds pacat with silence at real-time pace and a 1 ms click every interval."""

    def __init__(self, interval_s):
        self.interval = interval_s
        self.times = []
        self.stop = threading.Event()
        self.player = subprocess.Popen(
            ["pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
             "--latency-msec=5", "--device=loudnest_bench"], stdin=subprocess.PIPE)
        self.thread = threading.Thread(target=self.run, daemon=True)

    def start(self):
        self.thread.start()

    def run(self):
        silence = array.array("f", [0.0] * (BLOCK_FRAMES * 2)).tobytes()
        click = array.array("f", [0.8] * 96 + [0.0] * (BLOCK_FRAMES * 2 - 96)).tobytes()
        block_s = BLOCK_FRAMES / RATE
        start = time.monotonic()
        next_click = start + 1.0
        n = 0
        while not self.stop.is_set():
            due = start + n * block_s
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            now = time.monotonic()
            if now >= next_click:
                self.player.stdin.write(click)
                self.player.stdin.flush()
                self.times.append(now)
                next_click += self.interval
            else:
                self.player.stdin.write(silence)
                self.player.stdin.flush()
            n += 1

    def close(self):
        self.stop.set()
        self.thread.join()
        self.player.stdin.close()
        self.player.terminate()
        self.player.wait(5)


class Reference:
    """Notes when each click shows up on the monitor, as soon as the server can tell."""

    def __init__(self):
        self.times = []
        self.recorder = subprocess.Popen(
            ["parec", "--device=loudnest_bench.monitor", "--format=float32le", "--rate=48000", "--channels=2",
             "--raw", "--latency-msec=2"], stdout=subprocess.PIPE)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        fd = self.recorder.stdout.fileno()
        pending = b""
        previous_loud = False
        while True:
            data = os.read(fd, 65536)
            now = time.monotonic()
            if not data:
                return
            pending += data
            whole = len(pending) // 4 * 4
            samples = array.array("f")
            samples.frombytes(pending[:whole])
            pending = pending[whole:]
            loud = len(samples) > 0 and max(samples) > 0.4
            if loud and not previous_loud:
                self.times.append(now)
            previous_loud = loud

    def close(self):
        self.recorder.terminate()
        self.recorder.wait(5)
        self.thread.join(5)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children(pid):
    pids = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            pids += [int(p) for p in f.read().split()]
    return pids


def capture_cpu(pid, seconds):
    """The share of one core the capturing process takes while it records and nothing else runs."""
    cpu_start, wall_start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - cpu_start) / (time.monotonic() - wall_start)


async def measure(port, token, clicker, reference, clicks):
    arrivals = []
    # No keepalive pings: the sender does not answer them, and the client would drop it at 40 s.
    async with websockets.connect(f"ws://127.0.0.1:{port}/ws?token={token}", max_size=None, ping_interval=None) as ws:
        json.loads(await ws.recv())
        clicker.start()
        previous_loud = False
        while len(arrivals) < clicks:
            try:
                message = await asyncio.wait_for(ws.recv(), 5)
            except asyncio.TimeoutError:
                health = urllib.request.urlopen(f"http://127.0.0.1:{port}/health").read().decode()
                raise RuntimeError(f"no audio for 5 s after {len(arrivals)} clicks; {health}") from None
            now = time.monotonic()
            samples = array.array("f")
            samples.frombytes(message)
            loud = max(samples) > 0.4
            if loud and not previous_loud:
                arrivals.append(now)
            previous_loud = loud
    latencies = []
    for arrival in arrivals:
        played = [t for t in reference.times if t <= arrival]
        if played:
            latencies.append((arrival - played[-1]) * 1000)
    return latencies


def run(name, bin_dir, args, clicks, interval, cpu_window):
    daemon = Daemon()
    port = free_port()
    sender = subprocess.Popen([f"{bin_dir}/loudnest-sender", "--no-gui", "--port", str(port)] + args,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    clicker = None
    reference = None
    try:
        token = None
        for line in sender.stdout:
            if line.startswith("Payload: "):
                token = line.split("token=")[1].split("&")[0]
                break
        time.sleep(1.0)
        cpu = capture_cpu(children(sender.pid)[0], cpu_window)
        reference = Reference()
        clicker = Clicker(interval)
        latencies = asyncio.run(measure(port, token, clicker, reference, clicks))
    finally:
        if clicker:
            clicker.close()
        if reference:
            reference.close()
        sender.send_signal(signal.SIGTERM)
        try:
            sender.wait(10)
        except subprocess.TimeoutExpired:
            sender.kill()
            sender.wait()
        daemon.close()
    latencies.sort()
    q = statistics.quantiles(latencies, n=100)
    print(f"{name:7s} clicks={len(latencies)} p50={q[49]:.1f}ms p99={q[98]:.1f}ms "
          f"min={latencies[0]:.1f}ms max={latencies[-1]:.1f}ms capture CPU={cpu * 100:.2f}% of a core ({cpu_window:g} s, no clicks)",
          flush=True)
    return q[49], q[98]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--clicks", type=int, default=200)
    parser.add_argument("--interval-ms", type=int, default=250)
    parser.add_argument("--only", choices=["helper", "parec"])
    # /proc counts CPU time in 10 ms ticks: a 10 s window reads to 0.1 % of a core.
    parser.add_argument("--cpu-seconds", type=float, default=10.0)
    options = parser.parse_args()
    results = {}
    if options.only != "parec":
        results["helper"] = run("helper", options.bin_dir, [], options.clicks, options.interval_ms / 1000,
                                options.cpu_seconds)
    if options.only != "helper":
        results["parec"] = run("parec", options.bin_dir, ["--capture-command", PARE_COMMAND], options.clicks,
                               options.interval_ms / 1000, options.cpu_seconds)
    if "helper" in results:
        p50, p99 = results["helper"]
        goals = [("p50 <= 25 ms", p50 <= 25), ("p99 <= 40 ms", p99 <= 40)]
        if "parec" in results:
            goals.append(("no worse than parec", p50 <= results["parec"][0] and p99 <= results["parec"][1]))
        for goal, met in goals:
            print(f"goal {goal}: {'met' if met else 'MISSED'}")


if __name__ == "__main__":
    sys.exit(main())
