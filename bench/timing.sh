# Timing helpers shared by the benchmark scripts; sourced, not run.

# Ends the script unless every argument is an executable file.
need_tools() {
  local tool
  for tool in "$@"; do
    [[ -x $tool ]] || { echo "missing $tool: build first (scripts/build.sh)" >&2; exit 1; }
  done
}

# A fresh scratch directory in $work, removed when the script ends.
scratch_dir() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# Nanoseconds of the best of five runs of the command (the machine may be shared).
best_ns() {
  local best=0
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    local ns=$((end - start))
    if ((best == 0 || ns < best)); then best=$ns; fi
  done
  echo "$best"
}

# Nanoseconds of one run of the command, for runs that alternate with others.
once_ns() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $((end - start))
}

secs() { printf '%d.%03d s' $(($1 / 1000000000)) $(($1 / 1000000 % 1000)); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }

# The linker script of the generated Hawk firmware: one large code page, the access
# bank and one data bank, then a FILES line for each object named.
hawk_script() {
  printf 'CODEPAGE NAME=rom START=0 END=0x1FFFFF\n'
  printf 'ACCESSBANK NAME=acc START=0 END=0x5F\n'
  printf 'DATABANK NAME=gpr0 START=0x100 END=0x1FF\n'
  printf 'FILES %s\n' "$@"
}

# Instructions of one run of the command, output discarded, as $counter counts them:
# perf (where the machine lets it count them) or callgrind (slowly); empty without one.
instructions() {
  case ${counter:-} in
    perf) perf stat -x, -e instructions:u "$@" 2>&1 >/dev/null | tail -n 1 | cut -d, -f1 ;;
    callgrind)
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        awk '/I +refs:/ { gsub(",", "", $NF); print $NF }'
      ;;
  esac
}
