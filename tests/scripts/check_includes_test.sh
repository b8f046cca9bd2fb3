#!/usr/bin/env bash
# scripts/check-includes against a small tree that breaks the folder order in each way it
# can: an include of a folder above, one of a folder beside, Qt outside ui, and a folder
# the order does not know. Each must be named, the includes that keep the order must not,
# and the check must fail.
# Usage: check_includes_test.sh CHECK_SCRIPT WORK_DIR
set -u
check=$1
root=$2/include-order-fixture
rm -rf "$root"
mkdir -p "$root"/src/{platform,control,relay,services,extra}
echo '#include "platform/Clock.h"' > "$root/src/relay/Ok.h"
echo '#include "control/ControlFrame.h"' > "$root/src/services/Ok.cpp"
echo '#include "services/ConnectServiceInfo.h"' > "$root/src/relay/Up.h"
echo '  #  include "relay/TcpSockStream.h"' > "$root/src/control/Beside.cpp"
echo '#include <QString>' > "$root/src/platform/Qt.h"

output=$("$check" "$root")
status=$?
echo "$output"
expected=(
  "src/relay/Up.h:1: relay includes services/"
  "src/control/Beside.cpp:1: control includes relay/"
  "src/platform/Qt.h:1: platform includes Qt"
  "src/extra: a folder without a place in the order"
)
fail=0
[ "$status" -ne 0 ] || { echo "FAIL: the check passed"; fail=1; }
for line in "${expected[@]}"; do
  grep -qF "$line" <<<"$output" || { echo "FAIL: not named: $line"; fail=1; }
done
[ "$(grep -c . <<<"$output")" -eq "${#expected[@]}" ] || { echo "FAIL: more lines than breaks"; fail=1; }
rm -rf "$root"
exit "$fail"
