#!/usr/bin/env bash
# Runs the README's first command as a new user would from a checkout whose path is
# long, with a build directory of its own as long outside the checkout, and checks
# every output of both examples: each file is written and not empty, and each listing
# shows every line of every source file under that file's name.
#   .ci/long_paths.sh [LENGTH]   (paths of at least LENGTH characters, default 120)
# The checkout is a copy of the tracked files as the working tree holds them, so
# changes not yet committed are tried too.
set -euo pipefail
cd "$(dirname "$0")/.."
length=${1:-120}

base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT

# A directory under base whose path has at least $length characters.
long_path() {
  local path=$base/$1
  while ((${#path} < length)); do path+=/a_folder_with_a_long_name; done
  echo "$path"
}
checkout=$(long_path checkout)
build=$(long_path build)
mkdir -p "$checkout"
git -c safe.directory="$PWD" ls-files -z | while IFS= read -r -d '' file; do
  if [ -e "$file" ]; then printf '%s\0' "$file"; fi
done | tar --null -T - -cf - | tar -xf - -C "$checkout"
echo "checkout (${#checkout} characters): $checkout"
echo "build directory (${#build} characters): $build"

(cd "$checkout" && scripts/example.sh "$build")

# Prints the source text of the listing's rows whose File column names the file,
# trailing blanks cut; the columns are found from the heading.
listed_lines() {  # listed_lines LISTING FILE
  tr -d '\r' <"$1" | awk -v file="$2" '
    !source && /^Address +Value +Disassembly +Source +File *$/ {
      source = index($0, "Source"); at = index($0, "File"); next
    }
    source && length($0) >= at {
      name = substr($0, at); sub(/ +$/, "", name)
      if (name != file) next
      text = substr($0, source, at - source); sub(/ +$/, "", text)
      print text
    }'
}

status=0
for name in lark hawk; do
  out=$build/examples/$name
  for ext in cof map cod lst hex; do
    if [ ! -s "$out/$name.$ext" ]; then
      echo "FAIL: $name.$ext is missing or empty" >&2
      status=1
    fi
  done
  [ -s "$out/$name.lst" ] || continue
  for source in "$checkout/examples/$name"/*.asm "$checkout/examples/$name"/lib/*.asm; do
    file=$(basename "$source")
    if ! diff <(sed 's/ *$//' "$source") <(listed_lines "$out/$name.lst" "$file") >/dev/null; then
      echo "FAIL: $name.lst does not show the lines of $file" >&2
      status=1
    fi
  done
done
((status == 0)) && echo "long paths: every output of both examples written, every source line listed"
exit $status
