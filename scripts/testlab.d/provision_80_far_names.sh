# shellcheck shell=bash
# The DC's far names: more names of the domain controller, each behind a latency relay of its own
# once `scripts/testlab far up MS...` starts them, for measuring builds over many servers.
# Part of scripts/testlab (sourced; the lab's variables and helpers are defined there).

offline_steps+=(add_far_names)

FAR=$LAB/far # the far names' relays: pid files, counters

far_name() { printf '%s%02d' "$LAB_FAR_PREFIX" "$1"; }
far_addr() { echo "$LAB_FAR_NET.$1"; }

# Each far name is a Kerberos name of its own (tickets made with the DC's keys, as for the slow
# name) and a line of the namespace's hosts file. Written before the DC starts; one modify for all.
add_far_names() {
  local i name ldif=$LAB/far-spn.ldif
  printf 'dn: CN=%s,OU=Domain Controllers,%s\nchangetype: modify\nadd: servicePrincipalName\n' \
    "$LAB_DC_NAME" "$LAB_BASE_DN" >"$ldif"
  for i in $(seq 1 "$LAB_FAR_COUNT"); do
    name=$(far_name "$i")
    printf 'servicePrincipalName: cifs/%s.%s\nservicePrincipalName: cifs/%s\n' "$name" "$LAB_DNS_DOMAIN" "$name" >>"$ldif"
    printf '%s\t%s.%s %s\n' "$(far_addr "$i")" "$name" "$LAB_DNS_DOMAIN" "$name" >>"$NETNS_ETC/hosts"
  done
  ldbmodify -H "$DC/private/sam.ldb" "$ldif" >>"$LOG/ldbadd.log" 2>&1 || die "could not name the DC's far names"
}

stop_far() {
  local pidfile pid live
  live=$(live_netns_id)
  for pidfile in "$FAR"/*.pid; do
    [ -e "$pidfile" ] || continue
    pid=$(head -c 32 "$pidfile" 2>/dev/null | tr -dc '0-9')
    if [ -n "$pid" ] && is_ours "$pid" "$live"; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do [ -d "/proc/$pid" ] || break; sleep 0.1; done
    fi
    rm -f "$pidfile" "${pidfile%.pid}.sock"
  done
}

# One relay per far name, the latencies given taken in turn (far01 the first, ...).
start_far() {
  [ $# -gt 0 ] || die "far up needs latencies in milliseconds (far up MS...)"
  local ms i=0 n name addr bin lat=("$@")
  for ms in "${lat[@]}"; do [[ "$ms" =~ ^[0-9]+(\.[0-9]+)?$ ]] || die "far up: '$ms' is no latency in milliseconds"; done
  stop_far
  mkdir -p "$FAR" "$LOG"
  bin=$(relay_binary)
  for n in $(seq 1 "$LAB_FAR_COUNT"); do
    ms=${lat[$i]}
    i=$(((i + 1) % ${#lat[@]}))
    name=$(far_name "$n")
    addr=$(far_addr "$n")
    ip netns exec "$NS" "${SERVER_ENV[@]}" "$bin" "$addr" "$LAB_DC_ADDR" "$ms" "$FAR/$name.pid" "$FAR/$name.sock" \
      </dev/null >>"$LOG/far.log" 2>&1 9>&- || die "the relay of $name did not start"
    echo "$ms" >"$FAR/$name.latency"
  done
  for n in $(seq 1 "$LAB_FAR_COUNT"); do wait_for 10 "the relay of $(far_name "$n")" port_open "$(far_addr "$n")" 445; done
  say "$LAB_FAR_COUNT far names relay SMB to $LAB_DC_HOST (${lat[*]} ms each way, in turn)"
}

cmd_far() {
  load_fixture "$LAB/fixture.env"
  case ${1:-} in
    up) shift; start_far "$@" ;;
    down) stop_far; rm -f "$FAR"/*.latency ;;
    *) die "far up MS... | far down" ;;
  esac
}
