#!/usr/bin/env bash
# Installs what is missing, builds, and starts Orvalo Mail in the current folder (its
# database, orvalo-mail.sqlite, lives there). Arguments go to the program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/scripts/setup.sh" "$here/build" -DORVALO_BUILD_TESTS=OFF -DORVALO_BUILD_BENCH=OFF
exec "$here/build/src/orvalo-mail" "$@"
