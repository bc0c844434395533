# shellcheck shell=bash
# The domain controller: provisioned with the fixture's domain SID, and the shares it serves.
# Part of scripts/testlab (sourced; the lab's variables and helpers are defined there).

offline_steps+=(provision_dc)

provision_dc() {
  mkdir -p "$DC/run" "$DC/runsamba" "$DC/logsamba" "$LOG"
  : >"$LAB/empty.conf"
  # -s with an empty file keeps Debian's /etc/samba/smb.conf out of the provisioned one.
  "${SERVER_ENV[@]}" samba-tool domain provision -s "$LAB/empty.conf" --server-role=dc \
    --realm="$LAB_REALM" --domain="$LAB_DOMAIN" --host-name="${LAB_DC_NAME,,}" \
    --host-ip="$LAB_DC_ADDR" --domain-sid="$LAB_DOMAIN_SID" --adminpass="$LAB_ADMIN_PASSWORD" \
    --dns-backend=SAMBA_INTERNAL --targetdir="$DC" \
    --option="interfaces = $LAB_DC_ADDR" --option="bind interfaces only = yes" \
    --option="disable netbios = yes" --option="log file = $LOG/dc-%m.log" \
    --option="pid directory = $DC/run" --option="ncalrpc dir = $DC/run/ncalrpc" \
    --option="ntp signd socket directory = $DC/run/ntp_signd" \
    >"$LOG/provision.log" 2>&1 || { tail -20 "$LOG/provision.log" >&2; die "provisioning failed"; }
  # Provisioning copies the host's resolver as DNS forwarder: nothing outside answers here.
  sed -i '/dns forwarder/d' "$DC/etc/smb.conf"
  sed -i "s|^\[global\]|[global]\n\tload printers = no\n\tprinting = bsd\n\tprintcap name = /dev/null\n\tlog level = 0|" "$DC/etc/smb.conf"
  mkdir -p "$SHARES"/{tree,bench,backup,admin,spool,gate}
  chmod 1777 "$SHARES/spool"
  cat >>"$DC/etc/smb.conf" <<EOF

[$LAB_TREE_SHARE]
	path = $SHARES/tree
	read only = no
	comment = Department folders
	# Names Windows cannot hold (a trailing space) are shown as they are, not as 8.3 aliases.
	mangled names = no

[$LAB_BENCH_SHARE]
	path = $SHARES/bench
	read only = no
	comment = Benchmark tree

[Backup\$]
	path = $SHARES/backup
	read only = no
	comment = Backups

[ADMIN\$]
	path = $SHARES/admin
	read only = no
	comment = Remote Admin

[$LAB_PRINTER_SHARE]
	path = $SHARES/spool
	printable = yes
	comment = Lab printer

[$LAB_GATE_SHARE]
	path = $SHARES/gate
	read only = no
	browseable = no
	comment = Folders that cannot be listed
EOF
}
