#!/usr/bin/env bash
# Loads big.csv of the shared benchmark data in tolmek and in the peer engines, one process per
# load, taking turns (tolmek explicit, tolmek inferred, Polars, DuckDB, then again) so that every
# engine sees the same machine load. Prints the median whole-process wall time, peak resident
# memory and MB/s of each, and each engine's own in-process load time (Polars: CSV parse plus
# timestamp conversion; DuckDB: the table load).
#
#   bench/compare_peers.sh [ROUNDS]          (default 5; run `make bench` first)
#   bench/compare_peers.sh ROUNDS quoted     quoted mode instead: tolmek's raw and quoted modes on
#                                            big.csv, its quoted mode on big_quoted.csv, and the
#                                            peers' read_quoted job on big_quoted.csv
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
ROUNDS=${1:-5}
SET=${2:-plain}
BENCH=$ROOT/build/bench/csv_load_bench
FILE=$TOLMEK_BENCH_DATA/big.csv
QUOTED_FILE=$TOLMEK_BENCH_DATA/big_quoted.csv
JOBS=$(dirname "$PEERS_SH")
PYTHON=$TOLMEK_PEERS/venv/bin/python
[ -x "$BENCH" ] || { echo "build first: make bench" >&2; exit 2; }
[ -f "$FILE" ] || { echo "no data: $PEERS_SH data" >&2; exit 2; }
"$PEERS_SH" setup >/dev/null
[ -x "$PYTHON" ] || { echo "no Python peers in $TOLMEK_PEERS/venv: $PEERS_SH setup" >&2; exit 2; }

declare -A CMD=(
  [tolmek_explicit]="$BENCH --runs 1 --mode explicit $FILE"
  [tolmek_inferred]="$BENCH --runs 1 --mode infer $FILE"
  [polars]="$PYTHON $JOBS/polars_job.py read"
  [duckdb]="$PYTHON $JOBS/duckdb_job.py read"
)
ORDER=(tolmek_explicit tolmek_inferred polars duckdb)
if [ "$SET" = quoted ]; then
  [ -f "$QUOTED_FILE" ] || { echo "no data: $PEERS_SH data" >&2; exit 2; }
  CMD=(
    [tolmek_raw_big]="$BENCH --runs 1 --mode explicit $FILE"
    [tolmek_quoted_big]="$BENCH --runs 1 --mode explicit --quoted $FILE"
    [tolmek_quoted]="$BENCH --runs 1 --mode explicit --quoted $QUOTED_FILE"
    [polars_quoted]="$PYTHON $JOBS/polars_job.py read_quoted"
    [duckdb_quoted]="$PYTHON $JOBS/duckdb_job.py read_quoted"
  )
  ORDER=(tolmek_raw_big tolmek_quoted_big tolmek_quoted polars_quoted duckdb_quoted)
fi
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
for round in $(seq 0 "$ROUNDS"); do  # round 0 warms the page cache and is not counted
  for name in "${ORDER[@]}"; do
    /usr/bin/time -f '%e %M' -o "$OUT/time" ${CMD[$name]} >"$OUT/out" 2>/dev/null
    [ "$round" -eq 0 ] && continue
    echo "$(cat "$OUT/time") $(python3 "$HERE/in_process_seconds.py" <"$OUT/out")" >>"$OUT/$name"
  done
done
python3 - "$OUT" "$(stat -c %s "$FILE")" "$(stat -c %s "$QUOTED_FILE" 2>/dev/null || echo 0)" "${ORDER[@]}" <<'PY'
import statistics, sys, pathlib
out, plain_size, quoted_size, names = pathlib.Path(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
print(f"{'engine':<18}{'wall s':>9}{'MB/s':>8}{'peak MiB':>10}{'in-process s':>14}")
for name in names:
    rows = [line.split() for line in (out / name).read_text().splitlines()]
    wall = statistics.median(float(r[0]) for r in rows)
    rss = statistics.median(int(r[1]) for r in rows) / 1024
    inner = [float(r[2]) for r in rows if len(r) > 2]
    inner_text = f"{statistics.median(inner):.3f}" if inner else "-"
    size = quoted_size if name.endswith("_quoted") else plain_size
    print(f"{name:<18}{wall:>9.3f}{size / 1e6 / wall:>8.0f}{rss:>10.0f}{inner_text:>14}")
PY
