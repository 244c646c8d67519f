#!/usr/bin/env bash
# Times _telvar against ld.lld on five workloads, each at two sizes or three:
#   bench/link_peers.sh [BUILD_DIR] [--runs N] [--only WORKLOAD] [--callgrind]
#                       [--objects N] [--symbols N] [--sections N] [--library N]
#                       [--numbered N]
# The workloads (the options set the first size, the second is twice it):
#   objects   N objects (2000) of 100 relocations and 50 symbol slots each, and a
#             library of N/2 members of which they need half (bench/link.sh's kind)
#   symbols   one object of N calls (100000) to N names that a second defines
#   sections  one object of N sections (15000) of 4 bytes, each with a name and a
#             call to the next
#   library   one object of 10 calls into a library of N members (10000)
#   numbered  N sections (15000) as those of sections, named .c0, .c1, ... in that
#             order in objects of 5000, so that the names do not come in byte
#             order; a third size is the most a link holds, 32766 sections
# The symbols, sections and numbered workloads are also linked with a map file
# (/m; ld.lld's -Map) at each size.
# build/bench/link_twins_gen writes our Hawk inputs and the assembler source of
# their ELF twins (the same objects, sections, symbols, relocations and members);
# `as` assembles the twins and `ar` archives their library (kept for later runs in
# BUILD_DIR/bench/link_twins, as that takes minutes). Each link runs N times
# (5) in alternating order: _telvar, `ld.lld --threads=1`, `ld.lld` (a plain
# static x86_64 link with an entry symbol), at every size. Per workload and size it
# prints the median wall and user+sys time of each, _telvar's ratio to each
# ld.lld, the peak memory and the page faults (minor faults, which cost more than
# the work done on a fresh page) of each beside the size of its inputs, and, where
# `perf stat` counts instructions (or with --callgrind, through valgrind's
# callgrind, which takes minutes), the instructions of _telvar and of
# `ld.lld --threads=1` (with a map file, of each beside the other); then the growth
# per doubling of each link, from the first size to the second, in instructions
# where counted, and in the median of the pairs' wall times. Each goal is judged
# beside its figure, met or missed (see the goals below). Without ld.lld, as or ar
# it times _telvar alone.
set -euo pipefail
from=$PWD
cd "$(dirname "$0")/.."
source bench/timing.sh
build=$PWD/build
[[ $# -gt 0 && $1 != --* ]] && { build=$1; shift; }
build=$(given_path "$build")
runs=5
only=
callgrind=0
declare -A size=([objects]=2000 [symbols]=100000 [sections]=15000 [library]=10000 [numbered]=15000)
# The most sections a link holds: the output's section numbers are 16-bit, and
# the link adds its initialisation table.
most_sections=32766
# The goals (see goal in bench/timing.sh), and what their figures came to at the
# default sizes when they were set, over runs on a machine busy with other builds:
# _telvar's user+sys time over each ld.lld's (at most ld.lld's; 1.2 for sections,
# whose larger link, bound by memory, has come near it), its peak memory over ld.lld's
# (at most ld.lld's), its peak over the size of its inputs (see peak_goal; not for the
# workloads of tiny sections, each of which takes more than its bytes), and the
# growth of its instructions from the first size to the second, as callgrind counts
# them (linear is 2; the numbered sections must not add the sort of their names).
declare -A cpu_goal=([objects]=1.0 [symbols]=1.0 [sections]=1.2 [library]=1.0 [numbered]=1.0)
declare -A cpu_measured=([objects]=0.3-0.6 [symbols]=0.3-0.8 [sections]=0.1-1.1 [library]=0.1-0.3 [numbered]=0.1-0.6)
declare -A peak_measured=([objects]=0.26-0.31 [symbols]=0.28-0.39 [sections]=0.32-0.48 [library]=0.24-0.31
  [numbered]=0.32-0.54)
declare -A per_input_measured=([objects]=3.1-3.7 [symbols]=3.2-3.6 [library]=1.6-2.2)
declare -A growth_goal=([objects]=2.1 [symbols]=2.1 [sections]=2.1 [library]=2.1 [numbered]=2.0)
declare -A growth_measured=([objects]=1.98 [symbols]=1.97-1.98 [sections]=1.98-1.99 [library]=1.97
  [numbered]=1.97-1.98)
usage() {
  echo "usage: bench/link_peers.sh [BUILD_DIR] [--runs N] [--only WORKLOAD] [--callgrind]" \
    "[--objects N] [--symbols N] [--sections N] [--library N] [--numbered N]" >&2
  exit 2
}
while (($# > 0)); do
  case $1 in
    --runs) (($# > 1)) || usage; runs=$2; shift 2 ;;
    --only) (($# > 1)) && [[ -v "size[$2]" ]] || usage; only=$2; shift 2 ;;
    --callgrind) callgrind=1; shift ;;
    --objects | --symbols | --sections | --library | --numbered)
      (($# > 1)) && [[ $2 =~ ^[0-9]+$ ]] || usage
      size[${1#--}]=$2
      shift 2
      ;;
    *) usage ;;
  esac
done
telvar="$build/bin/_telvar"
gen="$build/bench/link_twins_gen"
need_tools "$telvar" "$gen"
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (GNU time) for the peak memory" >&2; exit 1; }
scratch_dir

peer=1
for tool in ld.lld as ar; do
  command -v "$tool" >/dev/null || { echo "$tool missing: timing _telvar alone, without ld.lld" >&2; peer=0; }
done
# Instructions: perf where the machine lets it count them, callgrind when asked;
# where neither counts them, choose_counter says so here, once for all workloads.
choose_counter "$callgrind"

# The links of a workload's directory, as commands that run there; those of the
# workloads of many names are also made with a map file.
declare -A label=([telvar]=_telvar [lld1]="ld.lld --threads=1" [lld]=ld.lld [telvar_m]="_telvar /m"
  [lld1_m]="ld.lld --threads=1 -Map")
# Each of ours beside the peers it is measured against.
declare -A peers_of=([telvar]="lld1 lld" [telvar_m]=lld1_m)
set_tools() {
  tools=(telvar)
  local mapped=0
  [[ $1 == symbols || $1 == sections || $1 == numbered ]] && mapped=1
  ((mapped)) && tools+=(telvar_m)
  ((peer)) || return 0
  tools+=(lld1)
  ((mapped)) && tools+=(lld1_m)
  tools+=(lld)
}
run_link() {
  local tool=$1
  shift
  case $tool in
    telvar) "$@" "$telvar" /q t.lkr "${coff_lib[@]}" /l . /o bench.cof ;;
    telvar_m) "$@" "$telvar" /q t.lkr "${coff_lib[@]}" /l . /o bench.cof /m bench.map ;;
    lld1) "$@" ld.lld --threads=1 -e _start --no-gc-sections -o elf/out elf/o*.o "${elf_lib[@]}" ;;
    lld1_m) "$@" ld.lld --threads=1 -e _start --no-gc-sections -Map elf/out.map -o elf/out elf/o*.o "${elf_lib[@]}" ;;
    lld) "$@" ld.lld -e _start --no-gc-sections -o elf/out elf/o*.o "${elf_lib[@]}" ;;
  esac
}
# The sizes of a workload: the first, twice it, and for the numbered workload the
# most a link holds.
set_sizes() {
  sizes=("${size[$1]}" $((size[$1] * 2)))
  if [[ $1 == numbered ]] && ((sizes[1] < most_sections)); then sizes+=("$most_sections"); fi
  return 0
}
libraries() {
  coff_lib=()
  elf_lib=()
  [[ -e bench.lib ]] && coff_lib=(bench.lib)
  [[ -e elf/lib.a ]] && elf_lib=(elf/lib.a)
  return 0
}

# Wall and user+sys microseconds of one run, through bash's own timer.
wall_cpu() {
  local TIMEFORMAT='%3R %3U %3S' times
  times=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk '{ printf "%d %d\n", $1 * 1e6, ($2 + $3) * 1e6 }' <<<"$times"
}
ms() { awk -v u="$1" 'BEGIN { printf "%.3f s", u / 1e6 }'; }
describe() {
  local n=$2
  case $1 in
    objects) echo "$n objects of 100 relocations, a library of $((n / 2)) members ($((n / 4)) needed)" ;;
    symbols) echo "one object of $n calls to $n names that a second defines" ;;
    sections) echo "one object of $n sections of 4 bytes, each with a name and a call" ;;
    library) echo "one object of 10 calls into a library of $n members" ;;
    numbered) echo "$n sections of 4 bytes named .c0, .c1, ... in objects of 5000, each with a name and a call" ;;
  esac
}

prepare() {
  local dir=$1 workload=$2 n=$3
  mkdir -p "$dir" && cd "$dir"
  "$gen" "$workload" "$n"
  printf 'FILES %s\n' o*.o >>t.lkr
  libraries
  if ! "$telvar" t.lkr "${coff_lib[@]}" /l . /o bench.cof >out.txt 2>&1 || ! grep -q "^Errors    : 0" out.txt; then
    echo "the $workload link failed:" >&2
    cat out.txt >&2
    exit 1
  fi
  ((peer)) || return 0
  # Thousands of runs of as take minutes: the twins are kept in the build
  # directory, under the checksum of their source, for the next run.
  local cache="$build/bench/link_twins/$workload-$n" sum
  sum=$(find elf -name '*.s' | sort | xargs cat | md5sum)
  if [[ -f $cache/sum && $(<"$cache/sum") == "$sum" ]]; then
    cp "$cache"/*.[oa] elf/
  else
    find elf -name '*.s' -print0 |
      xargs -0 -P3 -n 500 sh -c 'for f; do as -o "${f%.s}.o" "$f" || exit 1; done' sh
    if compgen -G 'elf/lib/*.o' >/dev/null; then
      (cd elf/lib && printf '%s\n' *.o >../members && ar rcs ../lib.a @../members)
    fi
    rm -rf "$cache" && mkdir -p "$cache"
    cp elf/*.[oa] "$cache"/ && echo "$sum" >"$cache/sum"
  fi
  libraries
  run_link lld1 || { echo "the $workload link of ld.lld failed" >&2; exit 1; }
}

declare -A wall cpu peak faults instr pair_ratios
for workload in objects symbols sections library numbered; do
  [[ -z $only || $only == "$workload" ]] || continue
  set_tools "$workload"
  set_sizes "$workload"
  for at in "${!sizes[@]}"; do prepare "$work/$workload/s$at" "$workload" "${sizes[at]}"; done

  for ((run = 0; run < runs; run++)); do
    for tool in "${tools[@]}"; do
      for at in "${!sizes[@]}"; do
        cd "$work/$workload/s$at"
        libraries
        read -r w c < <(run_link "$tool" wall_cpu)
        wall["$tool $at"]+=" $w"
        cpu["$tool $at"]+=" $c"
        pair[at]=$w
      done
      pair_ratios[$tool]+=" $(ratio "${pair[1]}" "${pair[0]}")"
    done
  done

  for at in "${!sizes[@]}"; do
    cd "$work/$workload/s$at"
    libraries
    for tool in "${tools[@]}"; do
      read -r kib faults[$tool] < <(run_link "$tool" /usr/bin/time -f '%M %R' 2>&1 >/dev/null | tail -n 1)
      peak[$tool]=$((kib * 1024))
      # shellcheck disable=SC2086
      wall[$tool]=$(median ${wall["$tool $at"]})
      # shellcheck disable=SC2086
      cpu[$tool]=$(median ${cpu["$tool $at"]})
      instr["$tool $at"]=
      [[ -n $counter && $tool != lld ]] && instr["$tool $at"]=$(run_link "$tool" instructions)
    done
    coff_bytes=$(cat o*.o "${coff_lib[@]}" | wc -c)
    echo
    # The third size, the most a link holds, is no multiple of the first: it is named.
    if ((at < 2)); then
      echo "$workload x$((at + 1)): $(describe "$workload" "${sizes[at]}")"
    else
      echo "$workload, the most a link holds: $(describe "$workload" "${sizes[at]}")"
    fi
    printf '  %-24s %10s %10s %12s %12s %16s\n' "" wall user+sys peak "page faults" instructions
    for tool in "${tools[@]}"; do
      printf '  %-24s %10s %10s %12s %12s %16s\n' "${label[$tool]}" "$(ms "${wall[$tool]}")" "$(ms "${cpu[$tool]}")" \
        "$(mib "${peak[$tool]}")" "${faults[$tool]}" "${instr["$tool $at"]:--}"
    done
    if ((peer)); then
      elf_bytes=$(cat elf/o*.o "${elf_lib[@]}" | wc -c)
      printf '  inputs: ours %s, the ELF twins %s\n' "$(mib "$coff_bytes")" "$(mib "$elf_bytes")"
      for ours in telvar telvar_m; do
        [[ " ${tools[*]} " == *" $ours "* ]] || continue
        for tool in ${peers_of[$ours]}; do
          got=$(ratio "${cpu[$ours]}" "${cpu[$tool]}")
          printf '  %-40s wall %s, user+sys %s' "${label[$ours]} / ${label[$tool]}" \
            "$(ratio "${wall[$ours]}" "${wall[$tool]}")" "$got"
          [[ -n ${instr["$tool $at"]} ]] &&
            printf ', instructions %s' "$(ratio "${instr["$ours $at"]}" "${instr["$tool $at"]}")"
          printf ' %s\n' "$(goal "$got" "${cpu_goal[$workload]}" "${cpu_measured[$workload]}" user+sys)"
        done
      done
      got=$(ratio "${peak[telvar]}" "${peak[lld1]}")
      printf '  _telvar peak / ld.lld --threads=1 peak %s %s\n' "$got" "$(goal "$got" 1.0 "${peak_measured[$workload]}")"
    else
      printf '  inputs: %s\n' "$(mib "$coff_bytes")"
    fi
    got=$(ratio "${peak[telvar]}" "$coff_bytes")
    printf '  _telvar peak / inputs %s ' "$got"
    if [[ -v "per_input_measured[$workload]" ]]; then
      peak_goal "$got" "$coff_bytes" "${per_input_measured[$workload]}"
    else
      printf '(no goal: each of these tiny sections takes more memory than its bytes)'
    fi
    echo
  done

  echo "$workload growth per doubling, from x1 to x2:"
  for tool in "${tools[@]}"; do
    printf '  %-24s' "${label[$tool]}"
    if [[ -n ${instr["$tool 0"]} ]]; then
      got=$(ratio "${instr["$tool 1"]}" "${instr["$tool 0"]}")
      printf ' instructions %s' "$got"
      [[ $tool == telvar* ]] && printf ' %s' "$(goal "$got" "${growth_goal[$workload]}" "${growth_measured[$workload]}")"
      printf ','
    fi
    # shellcheck disable=SC2086
    printf ' wall %s (median of %d pairs)\n' "$(median ${pair_ratios[$tool]})" "$runs"
  done
  # Each workload's medians are of its own runs alone.
  wall=()
  cpu=()
  pair_ratios=()
  rm -rf "${work:?}/$workload"
done
