#!/usr/bin/python3
"""The timed stream from the sender's side, as a listener gets it over loopback: how late each
chunk arrives after its capture time (what the room's delay must cover before the page and
its output path), and how well a listener's clock estimate comes out from the time replies
(the minimum-round-trip sample of the last 16, one request a second).

Sender and client run on one machine and read the same monotonic clock, so both are measured
against the truth: the lateness is arrival minus the chunk header's capture time, and the
estimate's error is the estimated offset itself (the true offset is zero).

Usage: timed_delivery.py SENDER [--seconds 60] [--clients 4] [--port 48790]
"""
import argparse
import asyncio
import json
import re
import struct
import subprocess
import time

import websockets


def now_us():
    return time.monotonic_ns() // 1000


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))]


async def listen(url, seconds, lateness, errors, rtts):
    async with websockets.connect(url, ping_interval=None, max_size=None) as ws:
        await ws.recv()  # the format message
        samples = []
        end = time.monotonic() + seconds
        next_request = 0.0
        while time.monotonic() < end:
            if time.monotonic() >= next_request:
                next_request = time.monotonic() + 1.0
                await ws.send(json.dumps({"type": "time", "t0": now_us()}))
            message = await ws.recv()
            arrived = now_us()
            if isinstance(message, bytes):
                _, _, _, _, capture_us = struct.unpack_from("<BBHIq", message)
                lateness.append((arrived - capture_us) / 1000)
                continue
            reply = json.loads(message)
            t0, t1, t2, t3 = reply["t0"], reply["t1"], reply["t2"], arrived
            rtt = (t3 - t0) - (t2 - t1)
            samples = (samples + [(rtt, ((t1 - t0) + (t2 - t3)) / 2)])[-16:]
            best = min(samples, key=lambda s: s[0])
            rtts.append(rtt / 1000)
            errors.append(abs(best[1]) / 1000)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sender")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--port", type=int, default=48790)
    args = parser.parse_args()
    sender = subprocess.Popen([args.sender, "--no-gui", "--input", "mock", "--port", str(args.port)],
                              stdout=subprocess.PIPE, text=True)
    try:
        token = None
        for line in sender.stdout:
            found = re.search(r"token=([A-Za-z0-9]+)", line)
            if found:
                token = found.group(1)
                break
        url = f"ws://127.0.0.1:{args.port}/ws?token={token}&timing=1"
        lateness, errors, rtts = [], [], []
        await asyncio.gather(*(listen(url, args.seconds, lateness, errors, rtts) for _ in range(args.clients)))
    finally:
        sender.terminate()
        sender.wait()
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print(f"{args.clients} clients, {args.seconds:.0f} s, load average {load}")
    print("| figure | n | p50 | p99 | p99.9 | max |")
    print("|---|---|---|---|---|---|")
    for name, values in (("chunk arrival after capture, ms", lateness), ("time request round trip, ms", rtts),
                         ("clock estimate error, ms", errors)):
        print(f"| {name} | {len(values)} | {percentile(values, 50):.2f} | {percentile(values, 99):.2f} | "
              f"{percentile(values, 99.9):.2f} | {max(values):.2f} |")


asyncio.run(main())
