#!/bin/sh
# Runs the EP-2350 sweeps' real-small-volume variants on a 1 MiB tmpfs, mounted in a private user
# and mount namespace so no privilege is needed and nothing outside the test sees it. Exits 77
# (skipped) where the machine allows neither.
set -u
bin=$1
dir=$(mktemp -d) || exit 77
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/media/TINGDISK"
if ! unshare -rm true 2>/dev/null; then
  echo "user and mount namespaces are not available here: skipped"
  exit 77
fi
unshare -rm sh -c '
  mount -t tmpfs -o size=1m tmpfs "$1" || { echo "could not mount a tmpfs: skipped"; exit 77; }
  KESTRIN_EP2350_SMALL_VOLUME="$1" exec "$2" --gtest_filter="*RealSmallVolume*"
' sh "$dir/media/TINGDISK" "$bin"
