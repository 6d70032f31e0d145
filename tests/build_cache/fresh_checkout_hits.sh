#!/usr/bin/env bash
# CI builds every submission from a new clone in a new folder, so a checkout of the same tree elsewhere on
# the machine must take its compilations from the compiler cache. Two copies of the tree, in folders of
# different names, build a few libraries with scripts/build.sh and a private cache; the first copy is
# removed before the second builds. The second build must be all cache hits, its objects must not name the
# first copy, and their debug information must lead from the checkout to the sources.
# Usage: fresh_checkout_hits.sh [checkout root]
set -euo pipefail
src="$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/../..}" && pwd)"
targets="quorvel_platform quorvel_engine_capture"

command -v ccache >/dev/null || { echo "ccache is not installed (scripts/apt lists it)"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
first="$work/first"
second="$work/second-checkout"

# What the tree holds now, uncommitted changes included, without its build folders.
copy_tree() {
  mkdir -p "$1"
  if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do
        if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
      done | xargs -0 -r cp -a --parents -t "$1")
  else
    tar -C "$src" --exclude='./build*' -cf - . | tar -C "$1" -xf -
  fi
}
copy_tree "$first"
copy_tree "$second"

# Only the private cache counts: no setting from the caller's environment or the machine's files.
while IFS= read -r v; do unset "$v"; done < <(compgen -e | grep '^CCACHE_' || true)
export CCACHE_DIR="$work/cache" CCACHE_CONFIGPATH="$work/ccache.conf"
mkdir -p "$CCACHE_DIR"
: >"$CCACHE_CONFIGPATH"

counter() { ccache --print-stats | awk -v k="$1" '$1 == k { print $2 }'; }

build() {
  if ! QUORVEL_BUILD_TARGETS="$targets" bash "$1/scripts/build.sh" release -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    exit 1
  fi
}

ccache -z >/dev/null
build "$first"
compiled="$(counter cache_miss)"
rm -rf "$first"

ccache -z >/dev/null
export CCACHE_LOGFILE="$work/second.log"
build "$second"
hits=$(($(counter direct_cache_hit) + $(counter preprocessed_cache_hit)))
misses="$(counter cache_miss)"
echo "first checkout: $compiled compilations; second checkout: $hits hits, $misses misses"
status=0
if [ "$compiled" -eq 0 ] || [ "$hits" -ne "$compiled" ] || [ "$misses" -ne 0 ]; then
  echo "FAIL: the second checkout did not take every compilation from the cache; missed:"
  awk '/\] Source file: / { src[$2] = $NF } /\] Result: cache_miss/ { print "  " src[$2] }' "$work/second.log"
  status=1
fi

mapfile -t objects < <(find "$second/build/release" -name '*.o')
if [ "${#objects[@]}" -eq 0 ]; then
  echo "FAIL: no objects in $second/build/release"
  exit 1
fi
named="$(grep -lF -- "$first" "${objects[@]}" || true)"
if [ -n "$named" ]; then
  echo "FAIL: objects of the second checkout name the first one:"
  echo "$named"
  status=1
fi

# gdb joins a unit's folder and file name; started in the checkout, a relative result must be a source there.
units=0
for o in "${objects[@]}"; do
  info="$(readelf --debug-dump=info "$o" 2>/dev/null | sed -n '1,/DW_AT_comp_dir/p')"
  name="$(sed -n 's/^.*DW_AT_name *:\( ([^)]*):\)\{0,1\} *//p' <<<"$info" | head -n 1)"
  dir="$(sed -n 's/^.*DW_AT_comp_dir *:\( ([^)]*):\)\{0,1\} *//p' <<<"$info" | head -n 1)"
  # An empty unit carries no debug information.
  [ -n "$name" ] || continue
  units=$((units + 1))
  case "$name" in /*) path="$name" ;; *) path="$dir/$name" ;; esac
  case "$path" in /*) ;; *) path="$second/$path" ;; esac
  if [ ! -f "$path" ]; then
    echo "FAIL: $o: the debug information names '$name' in '$dir', not a source of the checkout"
    status=1
  fi
done
if [ "$units" -eq 0 ]; then
  echo "FAIL: no object of the second checkout carries debug information"
  status=1
fi
exit "$status"
