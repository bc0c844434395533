# shellcheck shell=bash
# The hostile server's name for Kerberos: cifs/<its names> on the DC's account, the keys exported
# to a keytab of its own. Part of scripts/testlab (sourced; the lab's variables and helpers are
# defined there).

offline_steps+=(add_hostile_name write_hostile_keytab)

add_hostile_name() {
  printf 'dn: CN=%s,OU=Domain Controllers,%s\nchangetype: modify\nadd: servicePrincipalName\nservicePrincipalName: cifs/%s\nservicePrincipalName: cifs/%s\n' \
    "$LAB_DC_NAME" "$LAB_BASE_DN" "${LAB_HOSTILE_HOST,,}" "${LAB_HOSTILE_NAME,,}" >"$LAB/hostile-spn.ldif"
  ldbmodify -H "$DC/private/sam.ldb" "$LAB/hostile-spn.ldif" >>"$LOG/ldbadd.log" 2>&1 ||
    die "could not name the DC $LAB_HOSTILE_HOST"
}

write_hostile_keytab() {
  local p
  mkdir -p "$HOSTILE"
  for p in "cifs/${LAB_HOSTILE_HOST,,}" "cifs/${LAB_HOSTILE_NAME,,}"; do
    "${SERVER_ENV[@]}" samba-tool domain exportkeytab "$HOSTILE/server.keytab" --principal="$p" \
      -s "$DC/etc/smb.conf" >>"$LOG/keytab.log" 2>&1 || { cat "$LOG/keytab.log" >&2; die "could not export the keys of $p"; }
  done
}
