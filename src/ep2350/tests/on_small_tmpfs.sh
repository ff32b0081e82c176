#!/bin/sh
# Runs the EP-2350 stop sweeps' real-small-volume variants (every transaction shape and run kind,
# stopped at every change), or the tests the second argument names, on a 1 MiB tmpfs, mounted in
# a private user and mount namespace so no privilege is needed and nothing outside the test sees
# it. The other sweeps run on the space budget only. Exits 77 (skipped) where the machine allows
# neither.
set -u
bin=$1
filter=${2:-*.EveryStop*RealSmallVolume}
dir=$(mktemp -d) || exit 77
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/media/TINGDISK"
if ! unshare -rm true 2>/dev/null; then
  echo "user and mount namespaces are not available here: skipped"
  exit 77
fi
unshare -rm sh -c '
  mount -t tmpfs -o size=1m tmpfs "$1" || { echo "could not mount a tmpfs: skipped"; exit 77; }
  KESTRIN_EP2350_SMALL_VOLUME="$1" exec "$2" --gtest_filter="$3"
' sh "$dir/media/TINGDISK" "$bin" "$filter"
