#!/bin/sh
# The adb tool beside the test program. Every call is appended to the test
# log as "adb <pid> <arguments>", and a GDK_GL it inherited as
# "adb <pid> inherited GDK_GL=<value>". With KESTROVA_FAKE_ADB_DIR set,
# "track-devices" follows the file "devices" there and a port query prints
# the file "port"; without it the device list stays empty.
log=${KESTROVA_TEST_LOG:-/dev/null}
dir=${KESTROVA_FAKE_ADB_DIR:-}
echo "adb $$ $*" >> "$log"
if [ -n "${GDK_GL+set}" ]; then echo "adb $$ inherited GDK_GL=$GDK_GL" >> "$log"; fi
case "$1" in
  track-devices)
    if [ -n "$dir" ]; then exec tail -c +1 -f "$dir/devices"; fi
    exec tail -f /dev/null ;;
  -s) [ -n "$dir" ] && cat "$dir/port" ;;
esac
exit 0
