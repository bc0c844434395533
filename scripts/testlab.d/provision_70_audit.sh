# shellcheck shell=bash
# The audit share: folders with planted risks for the findings, one without any, and one whose
# ACL the history tests change between two builds.
# Part of scripts/testlab (sourced; the lab's variables and helpers are defined there).

offline_steps+=(audit_share_config)
online_steps+=(populate_audit_share)

audit_share_config() {
  mkdir -p "$SHARES/audit"
  cat >>"$DC/etc/smb.conf" <<EOF

[$LAB_AUDIT_SHARE]
	path = $SHARES/audit
	read only = no
	browseable = no
	comment = Folders with risky access
EOF
}

audit_cacls() { # path args...: smbcacls on the audit share as the domain administrator
  local path=$1
  shift
  in_ns smbcacls "${ADMIN_AUTH[@]}" "//$LAB_DC_ADDR/$LAB_AUDIT_SHARE" "$path" "$@" >>"$LOG/populate.log" 2>&1 ||
    { tail -5 "$LOG/populate.log" >&2; die "smbcacls $LAB_AUDIT_SHARE/$path $* failed"; }
}

populate_audit_share() {
  audit_cacls '' --sddl --set "$LAB_TREE_ROOT_SDDL"
  list_items "$LAB_AUDIT_FOLDERS" | while IFS= read -r d; do printf 'mkdir "%s"\n' "$d"; done >"$LAB/audit.cmds"
  in_ns smbclient "${ADMIN_AUTH[@]}" "//$LAB_DC_ADDR/$LAB_AUDIT_SHARE" <"$LAB/audit.cmds" >>"$LOG/populate.log" 2>&1 ||
    die "could not make the folders of $LAB_AUDIT_SHARE"
  audit_cacls "$LAB_AUDIT_OPEN" --propagate-inheritance --add "$LAB_AUDIT_OPEN_SET"
  audit_cacls "$LAB_AUDIT_CUT" --inherit=copy
  audit_cacls "$LAB_AUDIT_ORPHAN" --add "$LAB_AUDIT_ORPHAN_SET"
}
