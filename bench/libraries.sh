#!/usr/bin/env bash
# Times a link that names many libraries, and one of one large library, beside ld.lld
# and, optionally, other builds of the linker:
#   bench/libraries.sh [BUILD_DIR [BASE_BUILD_DIR [BASE_BUILD_DIR]]] [--counts "N ..."]
#                      [--runs N] [--members N] [--one N] [--tiny "N ..."]
# build/bench/link_twins_gen writes one library of --members Hawk members (default 76,
# about 70 KB, more than 64 KB; 5700 make about 5.4 MB) and one object that calls two
# of its members; the library is copied under N distinct names, lib0.lib ...
# lib<N-1>.lib, and one link names the object and all N of them (members are taken
# from the first library that defines them), for each N of --counts (default "1 10
# 100 300 1100"). The peer is `ld.lld --threads=1` linking the ELF twins of the same
# inputs (the object and the library assembled with `as`, archived with `ar`), the
# archive copied N times. Each BASE_BUILD_DIR (or the variables BASE_BUILD and
# BASE_BUILD2) is another build of the tool chain, e.g. of an older revision, whose
# _telvar runs beside ours. Builds are named as build_names (bench/timing.sh) names
# them.
# Each link runs in --runs rounds (default 3), the programs alternating, twice a
# round: under GNU time (/usr/bin/time) for its peak memory (max RSS) and minor
# page faults, and under bash's timer for its wall and user+sys time. For each N
# it prints, per program, the medians of these, the peak and the wall time per
# library, and the ratios of ours to each base (the median of the rounds' pairs)
# and to ld.lld (of the medians), beside their goal (beside a base, where a link
# takes 0.5 s or more, as with --tiny at 25000 libraries). Every link must end with
# status 0, and every executable of ours and of the bases must be the same bytes as
# the first one, but for its time stamp; else the script stops.
# The links run under the hard open-file limit; then the link of the largest N
# runs once under `ulimit -n 1024` (the usual default) and its exit status is shown.
# Then `orben /t` and `orben /x` of one member on one copy of the library, with
# their peak memory and times beside cp of the library.
# Last, the object linked into one library of --one members (default 5700, about
# 5.4 MB; 0 leaves it out) by each build and by ld.lld, in rounds as above, with
# the instructions of each link beside (counted by perf where the machine lets it
# count them, else by valgrind's callgrind, slowly, else not at all).
# With --tiny (e.g. --tiny "12500 25000 50000 100000"), last, the object linked with
# a tiny library (the two members it calls, about 1.8 KB) copied under each N of
# the counts, all named on one link, by each build in rounds as above, with the
# growth of each from one N to the next: the cost of telling many libraries apart.
set -euo pipefail
from=$PWD
cd "$(dirname "$0")/.."
source bench/timing.sh
build=$PWD/build
[[ $# -gt 0 && $1 != --* ]] && { build=$1; shift; }
bases=("${BASE_BUILD:-}" "${BASE_BUILD2:-}")
[[ $# -gt 0 && $1 != --* ]] && { bases[0]=$1; shift; }
[[ $# -gt 0 && $1 != --* ]] && { bases[1]=$1; shift; }
counts="1 10 100 300 1100"
runs=3
# 76 members of 8 bytes of code and 11 names each make a library of about 70 KB.
members=76
one=5700
tiny=
usage() {
  echo "usage: bench/libraries.sh [BUILD_DIR [BASE_BUILD_DIR [BASE_BUILD_DIR]]] [--counts \"N ...\"] [--runs N]" \
    "[--members N] [--one N] [--tiny \"N ...\"]" >&2
  exit 2
}
while (($# > 0)); do
  case $1 in
    --counts) (($# > 1)) && [[ $2 =~ ^[0-9]+( [0-9]+)*$ && ! $2 =~ (^| )0+( |$) ]] || usage; counts=$2; shift 2 ;;
    --runs) (($# > 1)) && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; runs=$2; shift 2 ;;
    --members) (($# > 1)) && [[ $2 =~ ^[0-9]+$ ]] && (($2 >= 2)) || usage; members=$2; shift 2 ;;
    --one) (($# > 1)) && [[ $2 =~ ^[0-9]+$ ]] && (($2 == 0 || $2 >= 2)) || usage; one=$2; shift 2 ;;
    --tiny) (($# > 1)) && [[ $2 =~ ^[0-9]+( [0-9]+)*$ && ! $2 =~ (^| )0+( |$) ]] || usage; tiny=$2; shift 2 ;;
    *) usage ;;
  esac
done
# The second of the two members the object calls, for orben /x.
needed_member=$(printf 'm%05d.o' $((members / 2)))
build=$(given_path "$build")
gen="$build/bench/link_twins_gen"
need_tools "$build/bin/_telvar" "$build/bin/orben" "$gen"
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (GNU time) for the peak memory" >&2; exit 1; }
scratch_dir

# The programs measured: ours, the bases' and the peer, each under a short key.
declare -A dir label
dir[ours]=$build
tools=(ours)
base_keys=()
for k in 0 1; do
  [[ -n ${bases[k]} ]] || continue
  key=base$((k + 1))
  dir[$key]=$(given_path "${bases[k]}")
  need_base_programs "${dir[$key]}" _telvar orben
  tools+=("$key")
  base_keys+=("$key")
done
# The first column fits the longest name, that of orben's rows ("orben /t" and a
# build's name) included.
width=26
tool_dirs=()
for tool in "${tools[@]}"; do tool_dirs+=("${dir[$tool]}"); done
mapfile -t names < <(build_names "${tool_dirs[@]}")
for k in "${!tools[@]}"; do
  label[${tools[k]}]="_telvar ${names[k]}"
  ((${#names[k]} + 9 > width)) && width=$((${#names[k]} + 9))
done
peer=1
for tool in ld.lld as ar; do
  command -v "$tool" >/dev/null || { echo "$tool missing: timing _telvar without ld.lld" >&2; peer=0; }
done
label[lld]="ld.lld --threads=1"
((peer)) && tools+=(lld)

# A link of 1100 libraries may hold one file open for each.
ulimit -n "$(ulimit -Hn)"
most=0
for n in $counts; do ((n > most)) && most=$n; done
(($(ulimit -n) > most + 16)) ||
  echo "the open-file limit ($(ulimit -n)) is close to $most: a link that holds each library open may fail for it" >&2

# Copies a file to each name after it, with a few processes (one for each copy
# takes a minute on a busy machine).
copy_to() {
  local from=$1
  shift
  printf '%s\0' "$@" | xargs -0 -n 500 sh -c 'tee "$@" <"$0" >/dev/null' "$from"
}

# The inputs: the library copied under the most names a link takes, and its ELF
# twin as often.
cd "$work"
"$gen" libraries "$members"
printf 'FILES o00000.o\n' >>t.lkr
lib_bytes=$(stat -c %s bench.lib)
libs=() elf_libs=()
for ((i = 0; i < most; ++i)); do
  libs+=("lib$i.lib")
  elf_libs+=("elf/lib$i.a")
done
copy_to bench.lib "${libs[@]}"
if ((peer)); then
  (cd elf && for s in o00000.s lib/m*.s; do as -o "${s%.s}.o" "$s"; done && ar rcs lib.a lib/m*.o)
  copy_to elf/lib.a "${elf_libs[@]}"
fi

# The command of a key in the current directory: a program's link of $n libraries,
# cp of one library, orben's /t or /x of one member (t_ or x_ and the program's
# key), or a program's link of the one large library (one_ and the program's key).
set_command() {
  case $1 in
    lld) cmd=(ld.lld --threads=1 -e _start --no-gc-sections -o elf/out elf/o00000.o "${elf_libs[@]:0:n}") ;;
    one_lld) cmd=(ld.lld --threads=1 -e _start --no-gc-sections -o elf/out elf/o00000.o elf/lib.a) ;;
    cp) cmd=(cp lib0.lib copy.lib) ;;
    t_*) cmd=("${dir[${1#t_}]}/bin/orben" /t lib0.lib) ;;
    x_*) cmd=("${dir[${1#x_}]}/bin/orben" /x lib0.lib "$needed_member") ;;
    one_*) cmd=("${dir[${1#one_}]}/bin/_telvar" t.lkr bench.lib /l . /o "$1.cof") ;;
    tiny_*) cmd=("${dir[${1#tiny_}]}/bin/_telvar" t.lkr "${tiny_libs[@]:0:n}" /l . /o "$1.cof") ;;
    *) cmd=("${dir[$1]}/bin/_telvar" t.lkr "${libs[@]:0:n}" /l . /o "$1.cof") ;;
  esac
}

ms() { awk -v u="$1" 'BEGIN { printf "%.3f s", u / 1e6 }'; }
kib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
# The same executable, but for the time stamp at bytes 4 to 7 of its header.
same_image() { cmp -s -n 4 "$1" "$2" && cmp -s -i 8 "$1" "$2"; }

# Stops the script, with the command's output, unless it ended with status 0
# and, for a link of ours, wrote the same executable as the first link.
check_run() {
  local key=$1 status=$2
  if ((status != 0)); then
    echo "${label[$key]} ended with status $status:" >&2
    "${cmd[@]}" >&2 || true
    exit 1
  fi
  local build=${key#one_}
  [[ -v "dir[${build#tiny_}]" ]] || return 0
  [[ -e first.cof ]] || cp "$key.cof" first.cof
  same_image "$key.cof" first.cof || { echo "${label[$key]} wrote another executable" >&2; exit 1; }
}

# Runs the keys' commands in rounds, each key in turn (see run_figures).
declare -A wall cpu peak minor
measure() {
  local rounds=$1 key run status p f w c
  shift
  wall=() cpu=() peak=() minor=()
  for ((run = 0; run < rounds; run++)); do
    for key; do
      set_command "$key"
      read -r p f w c status < <(run_figures "${cmd[@]}")
      check_run "$key" "$status"
      peak[$key]+=" $p"
      minor[$key]+=" $f"
      wall[$key]+=" $w"
      cpu[$key]+=" $c"
    done
  done
}

# Prints one program's medians and, given the number of libraries, its peak and
# wall time per library.
row() {
  local key=$1 libraries=${2:-} p w c f
  # shellcheck disable=SC2086
  p=$(median ${peak[$key]}) w=$(median ${wall[$key]}) c=$(median ${cpu[$key]}) f=$(median ${minor[$key]})
  printf '  %-*s %11s %10s %10s %8s' "$width" "${label[$key]}" "$(kib "$p")" "$(ms "$w")" "$(ms "$c")" "$f"
  [[ -n $libraries ]] && printf ' %10s %10s' "$(awk -v k="$p" -v n="$libraries" 'BEGIN { printf "%.0f KiB", k / n }')" \
    "$(awk -v u="$w" -v n="$libraries" 'BEGIN { printf "%.2f ms", u / n / 1e3 }')"
  echo
}
header() {
  printf '  %-*s %11s %10s %10s %8s' "$width" "" peak wall user+sys faults
  (($#)) && printf ' %10s %10s' peak/lib wall/lib
  echo
}
# The ratios of the first key's figures to those of each other key: to a base's
# the median of the rounds' pairs, to ld.lld's the ratio of the medians. The goal is
# each at most 1.0, no more than the other; beside a base 1.25, no more but for what
# 3 rounds vary by, as a build beside itself shows (more rounds vary less). What the
# figures came to when the goals were set: beside ld.lld at the default sizes, beside
# a base with --tiny at 25000 libraries and more. Beside a base the goal is judged
# only where either build's link takes 0.5 s or more: the links of --counts and --one
# take a tenth of a second or less, a few MiB and a few hundred faults, and a build
# beside itself came to 0.6-1.7 on their times, to 0.65-1.64 on their peak, and to
# 0.5-2.2 on their faults, which vary by up to three times from one run to the next.
ratios() {
  local ours=$1 tool how p w c f longest verdict
  shift
  for tool; do
    how=median_ratio
    [[ $tool == *base* ]] && how=paired_ratio
    p=$($how peak "$ours" "$tool") w=$($how wall "$ours" "$tool") c=$($how cpu "$ours" "$tool")
    f=$($how minor "$ours" "$tool")
    # shellcheck disable=SC2086
    longest=$(largest "$(median ${wall[$ours]})" "$(median ${wall[$tool]})")
    if [[ $tool != *base* ]]; then
      verdict=$(goal "$(largest "$p" "$w" "$c" "$f")" 1.0 0.05-0.50 each)
    elif ((longest >= 500000)); then
      verdict=$(goal "$(largest "$p" "$w" "$c" "$f")" 1.25 "0.84-1.06 for a build beside itself" each)
    else
      verdict="(no goal judged: it holds where a link takes 0.5 s or more)"
    fi
    printf '  %s / %s: peak %s, wall %s, user+sys %s, faults %s %s\n' "${label[$ours]}" "${label[$tool]}" \
      "$p" "$w" "$c" "$f" "$verdict"
  done
}
# The ratio of two keys' medians of one figure (an associative array's name).
median_ratio() {
  local -n figure=$1
  # shellcheck disable=SC2086
  ratio "$(median ${figure[$2]})" "$(median ${figure[$3]})"
}

printf 'a library of %d members, %d bytes, copied N times; one object needing 2 of its members\n' \
  "$members" "$lib_bytes"
printf 'medians of %d rounds; faults: minor page faults; /lib: divided by N\n' "$runs"
for n in $counts; do
  measure "$runs" "${tools[@]}"
  echo
  printf 'N = %d, %s of libraries, status 0 and the same executable throughout\n' "$n" "$(mib $((n * lib_bytes)))"
  header per-library
  for tool in "${tools[@]}"; do row "$tool" "$n"; done
  ratios ours "${tools[@]:1}"
done

# The link of the most libraries where a process may hold 1024 files open.
echo
echo "N = $most libraries under ulimit -n 1024 (goal: status 0 and the same executable):"
for tool in "${tools[@]}"; do
  [[ $tool == lld ]] && continue
  n=$most
  set_command "$tool"
  status=0
  (ulimit -n 1024 && exec "${cmd[@]}") >limited.txt 2>&1 || status=$?
  printf '  %-*s status %d' "$width" "${label[$tool]}" "$status"
  if ((status != 0)); then
    printf ': missed: %s' "$(grep -m 1 '^Error' limited.txt || tail -n 1 limited.txt)"
  elif ! same_image "$tool.cof" first.cof; then
    printf ', but another executable: missed'
  else
    printf ': met'
  fi
  echo
done

# The librarian on one copy of the library, beside a copy of it.
orben_tools=(cp)
label[cp]="cp of the library"
for tool in "${tools[@]}"; do
  [[ $tool == lld ]] && continue
  label[t_$tool]="orben /t ${label[$tool]#_telvar }"
  label[x_$tool]="orben /x ${label[$tool]#_telvar }"
  orben_tools+=("t_$tool" "x_$tool")
done
# Ten times the rounds of a link, as each run takes milliseconds.
measure $((runs * 10)) "${orben_tools[@]}"
cmp -s lib0.lib copy.lib && [[ -s $needed_member ]] || { echo "the copy or the extracted member is missing" >&2; exit 1; }
echo
printf 'the librarian on lib0.lib (%d members), medians of %d rounds\n' "$members" $((runs * 10))
header
for tool in "${orben_tools[@]}"; do row "$tool"; done
for tool in "${orben_tools[@]:1}"; do
  printf '  %s / cp: peak %s, wall %s\n' "${label[$tool]}" "$(median_ratio peak "$tool" cp)" \
    "$(median_ratio wall "$tool" cp)"
done

# One link of the object into one library of $one members, by each build and by
# ld.lld, with the instructions of each.
if ((one > 0)); then
  mkdir -p "$work/one" && cd "$work/one"
  "$gen" libraries "$one"
  printf 'FILES o00000.o\n' >>t.lkr
  if ((peer)); then
    (cd elf && for s in o00000.s lib/m*.s; do as -o "${s%.s}.o" "$s"; done && ar rcs lib.a lib/m*.o)
  fi
  choose_counter
  one_tools=()
  declare -A counted
  for tool in "${tools[@]}"; do
    one_tools+=("one_$tool")
    label[one_$tool]=${label[$tool]}
    set_command "one_$tool"
    counted[one_$tool]=$(instructions "${cmd[@]}")
  done
  measure "$runs" "${one_tools[@]}"
  echo
  printf 'one library of %d members, %s; one object needing 2 of its members; medians of %d rounds\n' "$one" \
    "$(mib "$(stat -c %s bench.lib)")" "$runs"
  printf '  %-*s %11s %10s %10s %8s %14s\n' "$width" "" peak wall user+sys faults instructions
  for tool in "${one_tools[@]}"; do
    row "$tool" | tr -d '\n'
    printf ' %14s\n' "${counted[$tool]:-}"
  done
  ratios one_ours "${one_tools[@]:1}"
  if [[ -n $counter ]]; then
    for tool in "${one_tools[@]:1}"; do
      [[ -n ${counted[one_ours]} && -n ${counted[$tool]} ]] || continue
      got=$(ratio "${counted[one_ours]}" "${counted[$tool]}")
      measured=0.10-0.27
      [[ $tool == *base* ]] && measured="1.00 for a build beside itself"
      printf '  %s / %s: instructions %s, by %s %s\n' "${label[one_ours]}" "${label[$tool]}" "$got" "$counter" \
        "$(goal "$got" 1.0 "$measured")"
    done
  else
    echo "  no instruction goal judged: instructions not counted, as $uncounted"
  fi
fi

# The tiny library under many names, by each build.
[[ -n $tiny ]] || exit 0
mkdir -p "$work/tiny" && cd "$work/tiny"
"$gen" libraries 2
printf 'FILES o00000.o\n' >>t.lkr
most=0
for n in $tiny; do ((n > most)) && most=$n; done
tiny_libs=()
for ((i = 0; i < most; ++i)); do tiny_libs+=("t$i.lib"); done
copy_to bench.lib "${tiny_libs[@]}"
tiny_tools=()
for tool in "${tools[@]}"; do
  [[ $tool == lld ]] && continue
  tiny_tools+=("tiny_$tool")
  label[tiny_$tool]=${label[$tool]}
done
echo
printf 'a tiny library of 2 members, %d bytes, copied N times; medians of %d rounds\n' "$(stat -c %s bench.lib)" "$runs"
declare -A before
for n in $tiny; do
  measure "$runs" "${tiny_tools[@]}"
  echo "N = $n"
  header per-library
  for tool in "${tiny_tools[@]}"; do
    row "$tool" "$n" | tr -d '\n'
    # shellcheck disable=SC2086
    c=$(median ${cpu[$tool]})
    [[ -n ${before[$tool]:-} ]] && printf '   user+sys x%s from the N before' "$(ratio "$c" "${before[$tool]}")"
    before[$tool]=$c
    echo
  done
  ratios "${tiny_tools[@]}"
done
