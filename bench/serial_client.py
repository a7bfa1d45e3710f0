#!/usr/bin/env python3
"""The frame protocol from Python with pyserial, as a user would write it.

    serial_client.py PORT --op word|block --seconds S

Prints one line for the benchmark harness:
    RESULT op requests failures seconds cpu_seconds p50_us p99_us
"""
import argparse
import struct
import time

import serial


def frame(command, payload=b""):
    return bytes([0x02, command]) + struct.pack(">H", len(payload)) + payload + b"\x03"


def request(port, command, payload):
    port.write(frame(command, payload))
    header = port.read(4)
    if len(header) != 4 or header[0] != 0x02 or header[1] != command:
        raise IOError("bad or missing response header")
    (length,) = struct.unpack(">H", header[2:4])
    rest = port.read(length + 1)
    if len(rest) != length + 1 or rest[-1] != 0x03 or rest[0] != 1:
        raise IOError("bad response")
    return rest[1:-1]


def read_word(port, address):
    (value,) = struct.unpack(">H", request(port, 0x01, struct.pack(">H", address)))
    return value


def read_block(port, address, count):
    return request(port, 0x21, struct.pack(">HH", address, count))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port")
    parser.add_argument("--op", choices=["word", "block"], required=True)
    parser.add_argument("--seconds", type=float, default=1.0)
    args = parser.parse_args()
    with serial.Serial(args.port, 115200, timeout=1) as port:
        port.reset_input_buffer()
        call = (lambda: read_word(port, 0)) if args.op == "word" else (lambda: read_block(port, 0, 2048))
        for _ in range(100):
            call()
        latencies = []
        failures = 0
        cpu0 = time.process_time()
        t0 = now = time.perf_counter()
        until = t0 + args.seconds
        while now < until:
            before = now
            try:
                call()
            except IOError:
                failures += 1
                port.reset_input_buffer()
            now = time.perf_counter()
            latencies.append((now - before) * 1e6)
        cpu = time.process_time() - cpu0
        latencies.sort()
        n = len(latencies)
        print("RESULT %s %d %d %.6f %.6f %.3f %.3f" % (
            args.op, n, failures, now - t0, cpu, latencies[n // 2], latencies[min(n - 1, n * 99 // 100)]))


if __name__ == "__main__":
    main()
