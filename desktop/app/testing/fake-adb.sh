#!/bin/sh
# The adb tool beside the test program. Every call is appended to the test
# log as "adb <pid> <arguments>". With KESTROVA_FAKE_ADB_DIR set,
# "track-devices" follows the file "devices" there and a port query prints
# the file "port"; without it the device list stays empty.
log=${KESTROVA_TEST_LOG:-/dev/null}
dir=${KESTROVA_FAKE_ADB_DIR:-}
echo "adb $$ $*" >> "$log"
case "$1" in
  track-devices)
    if [ -n "$dir" ]; then exec tail -c +1 -f "$dir/devices"; fi
    exec tail -f /dev/null ;;
  -s) [ -n "$dir" ] && cat "$dir/port" ;;
esac
exit 0
