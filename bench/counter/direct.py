"""Runs statements straight through the SQLite C library (Python's thin binding to the
system libsqlite3) and reports each run's wall time, for side-by-side comparison with
the same work sent through orvani-sql.

stdin: {"db": path, "pragmas": [...], "jobs": [{"name", "runs": [[[sql, values], ...], ...]}]}
Each run is a list of statements executed one after another, each committing by itself.
stdout: {"<name>": [ms, ...]}
"""
import json
import sqlite3
import sys
import time


def bind(values):
    # Statements number their placeholders $1, $2, ...; sqlite3 looks named ones up
    # without their first character.
    return {str(i + 1): v for i, v in enumerate(values)}


def main():
    req = json.load(sys.stdin)
    conn = sqlite3.connect(req["db"], isolation_level=None, timeout=5.0)
    for p in req.get("pragmas", []):
        conn.execute(p).fetchall()
    out = {}
    for job in req["jobs"]:
        times = []
        for run in job["runs"]:
            start = time.perf_counter()
            for sql, values in run:
                conn.execute(sql, bind(values)).fetchall()
            times.append((time.perf_counter() - start) * 1000.0)
        out[job["name"]] = times
    conn.close()
    json.dump(out, sys.stdout)


main()
