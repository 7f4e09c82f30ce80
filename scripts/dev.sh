#!/usr/bin/env bash
# The set-up commands:
#   scripts/dev.sh run    install what is missing, build, start the shell
#   scripts/dev.sh test   install what is missing, build, run every test (unit and end to end),
#                         then the sanitizer build's (below)
#   scripts/dev.sh asan   the sanitizer build (clang-16, ASan + UBSan, build/asan): the pure
#                         libraries' unit tests and every fuzz target for QUENMAR_FUZZ_SECONDS (30)
#   scripts/dev.sh fuzz [seconds] [target...]   the fuzz targets for a given time each (scripts/fuzz.sh)
#   scripts/dev.sh bench  build, run the benchmark against its peers (bench/run.py; --smoke: short)
#   scripts/dev.sh packages   install what is missing, build, make the deb and rpm packages
#                         (release build when QUENMAR_UPDATER_PUBKEY is set, else the dev build)
# Extra arguments after "test" or "asan" go to ctest (e.g. -R probe, -L unit); "test" with arguments
# runs only the main build's tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
# CI treats warnings as errors.
[ "${CI:-}" = true ] && werror=ON

cmd=${1:-}
shift || true
case "$cmd" in
  run)
    scripts/install-deps.sh
    cmake --preset dev -DQUENMAR_WERROR="$werror" >/dev/null
    cmake --build build/dev -j"$jobs" --target quenmar-desktop
    exec build/dev/quenmar-desktop "$@"
    ;;
  test)
    scripts/install-deps.sh
    cmake --preset test -DQUENMAR_WERROR="$werror" >/dev/null
    cmake --build build/test -j"$jobs"
    rc=0
    (cd build/test && ctest --output-on-failure --timeout 300 "$@") || rc=$?
    if [ $# -eq 0 ]; then
      "$0" asan || rc=1
    fi
    exit "$rc"
    ;;
  asan)
    scripts/install-deps.sh
    cmake --preset asan -DQUENMAR_WERROR="$werror" -DQUENMAR_FUZZ_SECONDS="${QUENMAR_FUZZ_SECONDS:-30}" >/dev/null
    cmake --build build/asan -j"$jobs"
    cd build/asan
    exec ctest --output-on-failure --timeout 600 -j"$jobs" "$@"
    ;;
  fuzz)
    seconds=${1:-300}
    shift || true
    scripts/install-deps.sh
    exec scripts/fuzz.sh --seconds "$seconds" --jobs "$jobs" "$@"
    ;;
  bench)
    scripts/install-deps.sh
    cmake --preset test -DQUENMAR_WERROR="$werror" >/dev/null
    cmake --build build/test -j"$jobs" --target quenmar-desktop quenmar-desktop-release-anchors quenmar-bench-floor \
      quenmar-bench-verify quenmar-bench-check quenmar-bench-peak quenmar-bench-paint quenmar-bench-probe
    exec /usr/bin/python3 bench/run.py --build build/test "$@"
    ;;
  packages)
    scripts/install-deps.sh
    if [ -n "${QUENMAR_UPDATER_PUBKEY:-}" ]; then
      preset=release
      cmake --preset release -DQUENMAR_WERROR="$werror" -DQUENMAR_UPDATER_PUBKEY="$QUENMAR_UPDATER_PUBKEY" >/dev/null
    else
      preset=dev
      echo "dev.sh: QUENMAR_UPDATER_PUBKEY is not set: the packages carry the TEST-ONLY update key" >&2
      cmake --preset dev -DQUENMAR_WERROR="$werror" >/dev/null
    fi
    cmake --build build/$preset -j"$jobs" --target packages
    ls -l build/$preset/packages/*.deb build/$preset/packages/*.rpm
    ;;
  *)
    echo "usage: scripts/dev.sh run|test|asan|fuzz|bench|packages [args]" >&2
    exit 2
    ;;
esac
