#!/bin/sh
# Checks that building a target alone builds each program it needs: every TARGET:FILE pair must
# have FILE among the inputs that Ninja would build for TARGET.
#   builds_tools.sh NINJA BUILD_DIR TARGET:FILE...
set -eu
ninja=$1 build=$2
shift 2
status=0
for pair in "$@"; do
  target=${pair%%:*} file=${pair#*:}
  if ! "$ninja" -C "$build" -t inputs "$target" | grep -qxF "$file"; then
    echo "building $target alone does not build $file"
    status=1
  fi
done
exit "$status"
