# Timing helpers shared by the benchmark scripts; sourced, not run.

# A path argument of the script, made absolute: a relative one is taken from $from, the
# directory the script was started in (it works from the checkout), as any command
# takes it. A path that does not exist is kept, for need_tools to name.
given_path() { (cd "$from" && realpath -m -- "$1"); }

# Ends the script unless every argument is an executable file.
need_tools() {
  local tool
  for tool in "$@"; do
    [[ -x $tool ]] && continue
    echo "missing $tool: build first (scripts/build.sh builds everything into build/ in the checkout)" >&2
    [[ $tool == */tests/* ]] && echo "it is a helper of the tests, built only where GoogleTest is installed (libgtest-dev)" >&2
    exit 1
  done
}

# Ends the script unless each program named is in the bin/ of the base build given
# (another build than ours, e.g. bench/same_outputs.sh's build-base/build, which has
# no orben): scripts/build.sh builds only this checkout's build/, so the message
# gives the command that builds the missing programs in the base's own directory.
#   need_base_programs BASE_BUILD_DIR PROGRAM...
need_base_programs() {
  local base=$1 program missing=() lacks
  shift
  for program; do [[ -x $base/bin/$program ]] || missing+=("$program"); done
  ((${#missing[@]} > 0)) || return 0
  [[ -f $base/CMakeCache.txt ]] || need_tools "${missing[@]/#/$base/bin/}"
  lacks=${missing[-1]}
  ((${#missing[@]} == 1)) || lacks="${missing[*]:0:${#missing[@]}-1} and $lacks"
  echo "missing ${missing[*]/#/$base/bin/}: the base build $(build_names "$base") lacks $lacks; build it there with" >&2
  # shellcheck disable=SC2016
  echo "  cmake --build $(printf '%q' "$base") -j\"\${CMAKE_BUILD_PARALLEL_LEVEL:-\$(nproc)}\" --target ${missing[*]}" >&2
  exit 1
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

# What counts instructions (see instructions): perf where the machine lets it count
# them; else callgrind when slow is 1 (the default) and valgrind is there; else nothing,
# and $uncounted says why, for the lines that would have shown the counts.
choose_counter() {
  counter=
  uncounted=
  if [[ $(perf stat -x, -e instructions:u true 2>&1 >/dev/null | tail -n 1 | cut -d, -f1) =~ ^[0-9]+$ ]]; then
    counter=perf
  elif ((${1:-1})); then
    if command -v valgrind >/dev/null; then counter=callgrind; else uncounted="valgrind is missing"; fi
  else
    uncounted="perf cannot count them here and valgrind was not run (--callgrind runs it, slowly)"
  fi
  [[ -z $uncounted ]] || echo "no instruction counts: $uncounted" >&2
}

# The verdict on a figure beside its goal, printed after the figure: "(goal: [WHAT]
# at most LIMIT, measured RANGE: met)", or "missed" in its place:
#   goal VALUE LIMIT RANGE [WHAT]
# RANGE is what the figure came to over repeated runs when the goal was set, so that a
# reader can tell noise (a figure inside it) from a regression (one past the goal). A
# miss never ends the script or changes its status: the times of a shared machine vary
# too much for that.
goal() {
  local verdict=met
  awk -v v="$1" -v l="$2" 'BEGIN { exit !(v > l) }' && verdict=missed
  printf '(goal: %sat most %s, measured %s: %s)' "${4:+$4 }" "$2" "$3" "$verdict"
}

# The goal of a link's peak memory over the size of its inputs, given the ratio, the
# inputs' bytes and the range measured: at most 4 where the inputs come to 6 MiB or
# more. Below that the link's fixed memory (some 7 MiB at its peak) outweighs what the
# inputs add, and the ratio grows as they shrink: no goal there.
peak_goal() {
  if (($2 >= 6 * 1048576)); then
    goal "$1" 4 "$3"
  else
    printf '(no goal: the inputs are under 6 MiB, where the fixed memory outweighs them)'
  fi
}

# The names of the builds given, one a line, in their order: each build's folder (the
# build directory's name, or that of the one above for a directory named build),
# after the revision of its source tree where that is a checkout of its own, as in
# "fd57ffb (base)" for ../base/build in a worktree of fd57ffb. Two builds of one
# revision are told apart by their folders; builds whose names would still be the
# same are named by their whole paths instead. A tree unpacked inside another
# checkout, as bench/same_outputs.sh unpacks the base into build-base/src, is no
# checkout (the revision there would be the outer one's): its folder alone names it.
build_names() {
  local -a revs=() folders=() names=()
  local dir source top rev folder i j
  for dir; do
    source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$dir/CMakeCache.txt" 2>/dev/null) || source=
    source=${source:-$dir}
    rev=
    if top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null) && [[ $top -ef $source ]]; then
      rev=$(git -C "$source" rev-parse --short=7 HEAD 2>/dev/null) || rev=
    fi
    folder=$(basename "$dir")
    [[ $folder == build ]] && folder=$(basename "$(dirname "$dir")")
    revs+=("$rev") folders+=("$folder")
  done
  for i in "${!folders[@]}"; do
    names[i]=${revs[i]:+${revs[i]} (${folders[i]})}
    names[i]=${names[i]:-${folders[i]}}
  done
  for i in "${!names[@]}"; do
    for j in "${!names[@]}"; do
      ((i != j)) && [[ ${names[i]} == "${names[j]}" ]] || continue
      folder=$(realpath -m -- "${@:i+1:1}")
      echo "${revs[i]:+${revs[i]} (}$folder${revs[i]:+)}"
      continue 2
    done
    echo "${names[i]}"
  done
}

# The largest of the numbers.
largest() { printf '%s\n' "$@" | sort -g | tail -n 1; }

# The middle one of the numbers: on a busy machine the median of many runs moves less
# than the best one, which a single lucky run decides.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One command's figures, run twice: under GNU time for its peak memory (KiB) and minor
# page faults, and under bash's timer for its wall and user+sys times (microseconds;
# GNU time's start-up would be in them). Prints "peak faults wall cpu status", the
# status being the first run's, or the second's when the first ended with 0.
run_figures() {
  local TIMEFORMAT='%3R %3U %3S' times status p f w c rusage
  rusage=$(mktemp)
  /usr/bin/time -o "$rusage" -f '%M %R %x' "$@" >/dev/null 2>&1 || true
  read -r p f status < <(tail -n 1 "$rusage")
  rm -f "$rusage"
  if [[ $status == 0 ]]; then
    times=$({ time "$@" >/dev/null 2>&1; } 2>&1) || status=$?
  else
    times=$({ time "$@" >/dev/null 2>&1; } 2>&1) || true
  fi
  read -r w c < <(awk '{ printf "%d %d\n", $1 * 1e6, ($2 + $3) * 1e6 }' <<<"$times")
  echo "$p $f $w $c $status"
}

# The median of the rounds' ratios of one figure of two keys, round by round: figure
# names an associative array of each key's figures, one a round, apart by blanks.
paired_ratio() {
  local -n figure=$1
  local -a a b r=()
  read -ra a <<<"${figure[$2]}"
  read -ra b <<<"${figure[$3]}"
  for i in "${!a[@]}"; do r+=("$(ratio "${a[i]}" "${b[i]}")"); done
  median "${r[@]}"
}
