#!/bin/sh
# Stops with one line saying what to install unless `node` is a version that the pinned page tools accept
# and `npm` is there. The engines of the lock files: vite 8 (and its rolldown) ^20.19.0 || >=22.12.0,
# jsdom 27 ^20.19.0 || ^22.12.0 || >=24.0.0, vitest 4 ^20 || ^22 || >=24, playwright-core >=20.
set -eu

node_accepted() {
  version=$1
  major=${version%%.*}
  minor=${version#*.}
  minor=${minor%%.*}
  case "$major.$minor" in
    *[!0-9.]* | .* | *.) return 1 ;;
  esac
  [ "$major" -ge 24 ] && return 0
  [ "$major" -eq 22 ] && [ "$minor" -ge 12 ] && return 0
  [ "$major" -eq 20 ] && [ "$minor" -ge 19 ] && return 0
  return 1
}

found=""
if command -v node >/dev/null 2>&1; then
  version=$(node --version 2>/dev/null || true)
  version=${version#v}
  node_accepted "$version" || found="node ${version:-of unknown version}"
else
  found="no node"
fi
if ! command -v npm >/dev/null 2>&1; then
  found="${found:+$found and }no npm"
fi
[ -z "$found" ] && exit 0
printf '%s\n' "dev: install Node.js 20.19+, 22.12+ or 24+ with npm (the page tools need it; Debian 12's own nodejs is 18 without npm); found $found" >&2
exit 1
