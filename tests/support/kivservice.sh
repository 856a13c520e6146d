# shellcheck shell=bash
# Sourced by the shell tests that run the installed service inside
# tests/sandbox/run: starting it, waiting for its first pass, stopping it.
pidfile=/var/run/vmware/daemon-kiv-kiv.pid

# A wait of up to N seconds (real time, 60 by default) for a shell condition.
wait_for() {
  local until=$((SECONDS + ${2:-60}))
  while [ "$SECONDS" -lt "$until" ]; do
    if eval "$1"; then return 0; fi
    sleep 0.2
  done
  eval "$1"
}

service_log() { cat /opt/kiv/tmp/kivservice_*.log 2> /dev/null; }

# The service's first pass has ended: its log holds the polling interval's line.
service_passed() { service_log | grep -q "PollingIntervalInMinutes="; }

# Starts the installed service (/svc) in its own session, in the background,
# behind the given wrapper words (none, `faketime -f ...`, `env NAME=VALUE`);
# $service_job is the started process, the wrapper's when there is one, and
# $service_output (/dev/null by default) receives its output.
service_job=""
service_start() {
  (cd /opt/kiv/bin && exec setsid "$@" /opt/kiv/bin/kiv /svc < /dev/null > "${service_output:-/dev/null}" 2>&1) &
  service_job=$!
}

# Waits up to N seconds (60 by default) for the first pass to end, or for the
# started process to end before it; 0 when the pass ended.
service_first_pass() {
  wait_for 'service_passed || ! kill -0 "$service_job" 2> /dev/null' "${1:-60}"
  service_passed
}

# Stops the service the pid file names with SIGTERM and waits up to N seconds
# (30 by default) for it to end; 0 when it ended.
service_stop() {
  local pid
  pid=$(cat "$pidfile" 2> /dev/null)
  [ -n "$pid" ] && kill "$pid" 2> /dev/null && wait_for '! kill -0 "$pid" 2> /dev/null' "${1:-30}"
}
