#!/usr/bin/env bash
# The XLSX import beside the readers users would otherwise reach for, on one
# workbook of N rows (default 10^6) that show writes:
#   bench/xlsx_import_bench.sh [N] [RUNS] [STATEMENT]
# Times each with /usr/bin/time (wall seconds and peak memory), RUNS times in
# turn (default 3), and prints the median of each. A benchmark, not a test:
# other work on the machine shows as noise, so compare within one run.
# Needs the dev build (build/statement-tool), python3-numpy for the
# statement, and the peers from Debian: xlsx2csv, csvkit (in2csv),
# python3-openpyxl (scripts/install-deps bench); a missing peer is skipped.
# With STATEMENT (a .dat of N rows), that one is shown in place of making one
# with the yardsticks' generator (../shared/bench).
set -euo pipefail
rows=${1:-1000000}
runs=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/statement-tool
gen=$root/../shared/bench/gen_statement.py
[ -f "$gen" ] || gen=$root/../../shared/bench/gen_statement.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${3:-}" ]; then cp "$3" "$work/s.dat"; else /usr/bin/python3 "$gen" "$rows" "$work/s.dat"; fi
"$tool" show "$work/s.dat" --format xlsx -o "$work/s.xlsx"
cat > "$work/openpyxl_read.py" <<'PY'
import sys
from openpyxl import load_workbook
rows = 0
for row in load_workbook(sys.argv[1], read_only=True).worksheets[0].iter_rows(values_only=True):
    rows += 1
PY

declare -A command=(
  [statement-tool]="$tool import $work/s.xlsx $work/t.dat"
  [xlsx2csv]="xlsx2csv $work/s.xlsx"
  [in2csv]="in2csv $work/s.xlsx"
  [openpyxl]="/usr/bin/python3 $work/openpyxl_read.py $work/s.xlsx"
)
declare -A times memory
for ((r = 0; r < runs; r++)); do
  for name in statement-tool xlsx2csv in2csv openpyxl; do
    set -- ${command[$name]}
    command -v "$1" >/dev/null || continue
    if [ "$name" = openpyxl ] && ! /usr/bin/python3 -c 'import openpyxl' 2>/dev/null; then continue; fi
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    read -r wall peak <"$work/time"
    times[$name]+="$wall "
    memory[$name]+="$peak "
  done
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
printf '%-16s %10s %12s   (%s rows, %s runs, %s bytes)\n' reader 'wall s' 'peak MiB' "$rows" "$runs" \
  "$(stat -c %s "$work/s.xlsx")"
for name in statement-tool xlsx2csv in2csv openpyxl; do
  [ -n "${times[$name]:-}" ] || { printf '%-16s %10s\n' "$name" skipped; continue; }
  printf '%-16s %10s %12s\n' "$name" "$(echo "${times[$name]}" | median)" \
    "$(( $(echo "${memory[$name]}" | median) / 1024 ))"
done
