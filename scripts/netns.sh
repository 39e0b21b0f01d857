#!/bin/sh
# Runs a command inside a private network namespace whose only interface is the loopback,
# with multicast routed to it: Link peers find each other there and no packet leaves the
# machine. /sys is mounted again inside (a private mount namespace) so that the loopback's
# counters read there are this namespace's. Every test that switches Link on runs so.
set -e
exec unshare --net --mount sh -c '
  mount -t sysfs sysfs /sys
  ip link set lo up
  ip link set lo multicast on
  ip route add 224.0.0.0/4 dev lo
  exec "$@"' netns "$@"
