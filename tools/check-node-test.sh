#!/bin/sh
# check-node.sh against stand-in `node` and `npm` programs on a PATH of their own, and ./dev stopping on
# it before it installs anything.
set -u

tools=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A PATH folder with `dirname`, a `node` that reports v$1 (none when $1 is "-") and `npm` when $2 is "npm".
stand_ins() {
  bin="$work/bin-$1-$2"
  mkdir -p "$bin"
  ln -sf "$(command -v dirname)" "$bin/dirname"
  if [ "$1" != "-" ]; then printf '#!/bin/sh\necho v%s\n' "$1" >"$bin/node" && chmod +x "$bin/node"; fi
  if [ "$2" = "npm" ]; then printf '#!/bin/sh\n' >"$bin/npm" && chmod +x "$bin/npm"; fi
  echo "$bin"
}

# expect <node version or -> <npm or -> <exit status> <what the line says was found, or "">
expect() {
  bin=$(stand_ins "$1" "$2")
  PATH="$bin" /bin/sh "$tools/check-node.sh" 2>"$work/err"
  status=$?
  line=$(cat "$work/err")
  case "$line" in
    "") found="" ;;
    *"; found "*) found=${line##*; found } ;;
    *) found="?" ;;
  esac
  if [ "$status" -ne "$3" ] || [ "$found" != "$4" ]; then
    echo "node $1, npm $2: exit $status (expected $3), said: $line"
    failures=$((failures + 1))
  fi
}

expect 18.20.4 - 1 "node 18.20.4 and no npm"
expect 20.18.1 npm 1 "node 20.18.1"
expect 20.19.0 npm 0 ""
expect 21.7.3 npm 1 "node 21.7.3"
expect 22.11.0 npm 1 "node 22.11.0"
expect 22.12.0 npm 0 ""
expect 23.11.0 npm 1 "node 23.11.0"
expect 24.0.0 npm 0 ""
expect 100.0.0 npm 0 ""
expect 22.12.0 - 1 "no npm"
expect - npm 1 "no node"
expect - - 1 "no node and no npm"
expect x.y npm 1 "node x.y"

# ./dev stops with that one line before it installs or builds anything.
bin=$(stand_ins 18.20.4 -)
PATH="$bin" /bin/sh "$tools/../dev" build >"$work/out" 2>"$work/err"
status=$?
if [ "$status" -ne 1 ] || [ -s "$work/out" ] || [ "$(wc -l <"$work/err")" -ne 1 ] ||
  ! grep -q '^dev: install Node.js 20.19+, 22.12+ or 24+ with npm' "$work/err"; then
  echo "./dev build with node 18 and no npm: exit $status, said: $(cat "$work/out" "$work/err")"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
