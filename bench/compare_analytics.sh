#!/usr/bin/env bash
# Group-by and sort of the 5,000,000-row benchmark frame in tolmek and in the peer engines, one
# process per job, taking turns (tolmek, Polars, DuckDB, then the next job) so that every engine
# sees the same machine load. Each engine's own phase time is compared, with the frame already
# loaded: tolmek's in-process time of the operation (bench/group_by_bench, bench/sort_bench),
# Polars' and DuckDB's groupby_ms and sort_ms. Prints the medians, the ratio of the faster peer's
# time to tolmek's, and each process's peak resident memory.
#
#   bench/compare_analytics.sh [ROUNDS]      (default 3; run `make bench` first)
#
# The peers are the Python releases that ../shared/bench/peers.sh installs into $TOLMEK_PEERS/venv,
# running that folder's polars_job.py and duckdb_job.py.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
PEERS_SH=${PEERS_SH:-$ROOT/../shared/bench/peers.sh}
[ -x "$PEERS_SH" ] || PEERS_SH=/work/shared/bench/peers.sh
export TOLMEK_PEERS=${TOLMEK_PEERS:-/var/tmp/tolmek-bench/peers}
export TOLMEK_BENCH_DATA=${TOLMEK_BENCH_DATA:-/var/tmp/tolmek-bench/data}
ROUNDS=${1:-3}
JOBS=$(dirname "$PEERS_SH")
PYTHON=$TOLMEK_PEERS/venv/bin/python
GROUP_BY=$ROOT/build/bench/group_by_bench
SORT=$ROOT/build/bench/sort_bench
for program in "$GROUP_BY" "$SORT"; do
  [ -x "$program" ] || { echo "build first: make bench" >&2; exit 2; }
done
[ -f "$TOLMEK_BENCH_DATA/big.csv" ] || { echo "no data: $PEERS_SH data" >&2; exit 2; }
"$PEERS_SH" setup >/dev/null
[ -x "$PYTHON" ] || { echo "no Python peers in $TOLMEK_PEERS/venv: $PEERS_SH setup" >&2; exit 2; }

# job -> tolmek command and the label of its line ("group-by cat: 41.2 ms ...")
declare -A OURS=(
  [groupby_cat]="$GROUP_BY 1 cat"
  [groupby_qty]="$GROUP_BY 1 qty"
  [groupby_name]="$GROUP_BY 1 name"
  [sort_price]="$SORT 1 price desc"
  [sort_multi]="$SORT 1 cat, qty desc"
)
declare -A LABEL=(
  [groupby_cat]="group-by cat" [groupby_qty]="group-by qty" [groupby_name]="group-by name"
  [sort_price]="sort price desc" [sort_multi]="sort cat, qty desc"
)
ORDER=(groupby_cat groupby_qty groupby_name sort_price sort_multi)
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
for round in $(seq 0 "$ROUNDS"); do  # round 0 warms the page cache and is not counted
  for job in "${ORDER[@]}"; do
    /usr/bin/time -f '%e %M' -o "$OUT/time" ${OURS[$job]} >"$OUT/out" 2>/dev/null
    ms=$(grep -F "${LABEL[$job]}:" "$OUT/out" | head -1 | sed -E 's/^[^:]*: ([0-9.]+) ms.*/\1/')
    [ "$round" -gt 0 ] && echo "$ms $(cut -d' ' -f2 "$OUT/time")" >>"$OUT/tolmek.$job"
    for peer in polars duckdb; do
      /usr/bin/time -f '%e %M' -o "$OUT/time" "$PYTHON" "$JOBS/${peer}_job.py" "$job" \
        >"$OUT/out" 2>/dev/null
      [ "$round" -eq 0 ] && continue
      phase=$(python3 -c 'import json, sys
for line in sys.stdin:
    if line.strip().startswith("{"):
        t = json.loads(line)["timings"]
        print(t.get("groupby_ms", t.get("sort_ms")))
        break' <"$OUT/out")
      echo "$phase $(cut -d' ' -f2 "$OUT/time")" >>"$OUT/$peer.$job"
    done
  done
done
python3 - "$OUT" "${ORDER[@]}" <<'PY'
import statistics, sys, pathlib
out, jobs = pathlib.Path(sys.argv[1]), sys.argv[2:]
def med(name, column):
    rows = [line.split() for line in (out / name).read_text().splitlines()]
    return statistics.median(float(r[column]) for r in rows)
print(f"{'job':<14}{'tolmek ms':>11}{'polars ms':>11}{'duckdb ms':>11}{'faster/tolmek':>15}"
      f"{'tolmek MiB':>12}{'polars MiB':>12}{'duckdb MiB':>12}")
for job in jobs:
    ours, polars, duckdb = (med(f"{e}.{job}", 0) for e in ("tolmek", "polars", "duckdb"))
    mib = [med(f"{e}.{job}", 1) / 1024 for e in ("tolmek", "polars", "duckdb")]
    print(f"{job:<14}{ours:>11.1f}{polars:>11.1f}{duckdb:>11.1f}{min(polars, duckdb) / ours:>14.2f}x"
          f"{mib[0]:>12.0f}{mib[1]:>12.0f}{mib[2]:>12.0f}")
PY
