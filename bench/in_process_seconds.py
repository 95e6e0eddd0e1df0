"""Reads one load's output on standard input and prints the engine's own load time in seconds:
tolmek's "median X s" line, or the phase timings (JSON) that the peer jobs print."""
import json
import re
import sys

text = sys.stdin.read()
match = re.search(r"median ([0-9.]+) s", text)
if match:
    print(match.group(1))
else:
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("{"):
            phases = json.loads(line).get("timings", {})
            ms = sum(phases.get(key, 0) for key in ("csv_parse_ms", "ts_parse_ms", "load_ms"))
            print(f"{ms / 1000:.3f}")
            break
