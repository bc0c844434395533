# shellcheck shell=bash
# The standalone file server: its configuration, its one account, and its keys from the domain.
# Part of scripts/testlab (sourced; the lab's variables and helpers are defined there).

offline_steps+=(setup_fs write_fs_keytab)

setup_fs() {
  mkdir -p "$FS"/{run,private,lock,state,cache,data,runsamba,logsamba}
  chown 3001:3001 "$FS/data" # the test user's own share: it makes the folders
  # Unix accounts of the standalone server come from nss_wrapper files, not from /etc/passwd.
  cat >"$FS/passwd" <<EOF
root:x:0:0:root:/root:/bin/sh
nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin
$LAB_USER:x:3001:3001:$LAB_USER_DISPLAY:/nonexistent:/usr/sbin/nologin
EOF
  cat >"$FS/group" <<EOF
root:x:0:
nogroup:x:65534:
labusers:x:3001:$LAB_USER
EOF
  cat >"$FS/smb.conf" <<EOF
[global]
	server role = standalone server
	workgroup = $LAB_FS_WORKGROUP
	netbios name = $LAB_FS_NAME
	interfaces = $LAB_FS_ADDR
	bind interfaces only = yes
	disable netbios = yes
	smb ports = 445
	passdb backend = tdbsam:$FS/private/passdb.tdb
	private dir = $FS/private
	lock directory = $FS/lock
	state directory = $FS/state
	cache directory = $FS/cache
	pid directory = $FS/run
	ncalrpc dir = $FS/run/ncalrpc
	log file = $LOG/fs-%m.log
	log level = 0
	vfs objects = acl_xattr
	map to guest = bad user
	realm = $LAB_REALM
	kerberos method = dedicated keytab
	dedicated keytab file = FILE:$FS/private/server.keytab
	load printers = no
	printing = bsd
	printcap name = /dev/null

[$LAB_FS_SHARE]
	path = $FS/data
	read only = no
	guest ok = yes
	comment = Project data
EOF
  printf '%s\n%s\n' "$LAB_USER_PASSWORD" "$LAB_USER_PASSWORD" |
    fs_env pdbedit -s "$FS/smb.conf" -a -u "$LAB_USER" -t >"$LOG/pdbedit.log" 2>&1 ||
    { cat "$LOG/pdbedit.log" >&2; die "could not add $LAB_USER to the standalone server"; }
}

fs_env() {
  "${SERVER_ENV[@]}" LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD="$FS/passwd" NSS_WRAPPER_GROUP="$FS/group" "$@"
}

# The standalone server's keys for cifs/<its names>, exported from its computer account in the
# domain (the domain knows the salts of its AES keys).
write_fs_keytab() {
  local p
  rm -f "$FS/private/server.keytab"
  for p in "cifs/${LAB_FS_HOST,,}" "cifs/${LAB_FS_NAME,,}"; do
    "${SERVER_ENV[@]}" samba-tool domain exportkeytab "$FS/private/server.keytab" --principal="$p" \
      -s "$DC/etc/smb.conf" >>"$LOG/keytab.log" 2>&1 || { cat "$LOG/keytab.log" >&2; die "could not export the keys of $p"; }
  done
}
