# shellcheck shell=bash
# The DC's slow name (reached through the latency relay) as a Kerberos name of its own.
# Part of scripts/testlab (sourced; the lab's variables and helpers are defined there).

offline_steps+=(add_slow_name)

# The DC's slow name is a name of its own for Kerberos: service tickets for cifs/<slow name> are
# made with the DC's keys. Written before the DC starts.
add_slow_name() {
  printf 'dn: CN=%s,OU=Domain Controllers,%s\nchangetype: modify\nadd: servicePrincipalName\nservicePrincipalName: cifs/%s\nservicePrincipalName: cifs/%s\n' \
    "$LAB_DC_NAME" "$LAB_BASE_DN" "$LAB_SLOW_HOST" "${LAB_SLOW_NAME,,}" >"$LAB/slow-spn.ldif"
  ldbmodify -H "$DC/private/sam.ldb" "$LAB/slow-spn.ldif" >>"$LOG/ldbadd.log" 2>&1 || die "could not name the DC $LAB_SLOW_HOST"
}
