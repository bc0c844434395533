# shellcheck shell=bash
# The directory: users, groups and computers of the fixture, then thousands more (LAB_BULK_*).
# Part of scripts/testlab (sourced; the lab's variables and helpers are defined there).

offline_steps+=(populate_directory populate_bulk_directory)

# The whole directory in one offline transaction: seconds faster than one samba-tool per object.
populate_directory() {
  local b=$LAB_BASE_DN f=$LAB/directory.ldif
  {
    printf 'dn: %s\nobjectClass: organizationalUnit\n\n' "$LAB_OU_STAFF"
    printf 'dn: OU=Servers,%s\nobjectClass: organizationalUnit\n\n' "$b"
    ldif_user "$LAB_USER_DN" "$LAB_USER" "$LAB_USER_SID" "$LAB_USER_DISPLAY" Lab User
    ldif_user "$LAB_CYR_USER_DN" "$LAB_CYR_USER" "$LAB_CYR_USER_SID" "$LAB_CYR_DISPLAY" Иван Иванов
    ldif_user "$LAB_NODISPLAY_USER_DN" "$LAB_NODISPLAY_USER" "$LAB_NODISPLAY_USER_SID"
    ldif_user "$LAB_DENIED_USER_DN" "$LAB_DENIED_USER" "$LAB_DENIED_USER_SID" "$LAB_DENIED_USER_DISPLAY" Bob Brown
    ldif_user "$LAB_DECOY_USER_DN" "$LAB_DECOY_USER" "$LAB_DECOY_USER_SID" "$LAB_DECOY_DISPLAY" Mallory Desk
    ldif_user "CN=$LAB_DELETED_USER,CN=Users,$b" "$LAB_DELETED_USER" "$LAB_ORPHAN_SID" "Gone User" Gone User
    printf 'dn: CN=%s,CN=Users,%s\nobjectClass: group\nsAMAccountName: %s\nobjectSid: %s\nmember: %s\nmember: %s\n\n' \
      "$LAB_GROUP_FINANCE" "$b" "$LAB_GROUP_FINANCE" "$LAB_GROUP_FINANCE_SID" "$LAB_CYR_USER_DN" "$LAB_DENIED_USER_DN"
    printf 'dn: CN=%s,CN=Users,%s\nobjectClass: group\nsAMAccountName: %s\nobjectSid: %s\nmember: CN=%s,CN=Users,%s\nmember: %s\n\n' \
      "$LAB_GROUP_ALL" "$b" "$LAB_GROUP_ALL" "$LAB_GROUP_ALL_SID" "$LAB_GROUP_FINANCE" "$b" "$LAB_USER_DN"
    printf 'dn: %s\nobjectClass: group\nsAMAccountName: %s\nobjectSid: %s\nmember: %s\n\n' \
      "$LAB_GROUP_COMMA_DN" "$LAB_GROUP_COMMA_SAM" "$LAB_GROUP_COMMA_SID" "$LAB_NODISPLAY_USER_DN"
    # Workstation trust (0x1000) + no PAC in its service tickets (0x2000000): the standalone
    # server takes the domain's tickets without being a member. AES only (24), as in its keytab.
    ldif_computer "$LAB_FS_NAME" "OU=Servers,$b" "$LAB_COMPUTER_OS_FILES1" "$(printf \
      'userAccountControl: %d\nmsDS-SupportedEncryptionTypes: 24\nservicePrincipalName: HOST/%s\nservicePrincipalName: HOST/%s\nservicePrincipalName: cifs/%s\nservicePrincipalName: cifs/%s\nunicodePwd:: %s\n' \
      $((0x1000 | 0x2000000)) "$LAB_FS_HOST" "$LAB_FS_NAME" "${LAB_FS_HOST,,}" "${LAB_FS_NAME,,}" \
      "$(ldif_password "$LAB_FS_MACHINE_PASSWORD")")
"
    ldif_computer "$LAB_GHOST_NAME" "OU=Servers,$b" "$LAB_COMPUTER_OS_GHOST"
    ldif_computer WS01 "CN=Computers,$b" "$LAB_COMPUTER_OS_WS01"
    ldif_computer WS02 "CN=Computers,$b"
  } >"$f"
  # ldbadd stops at the first refused record yet exits 0: its output tells.
  if ! ldbadd -H "$DC/private/sam.ldb" "$f" >"$LOG/ldbadd.log" 2>&1 || grep -q '^ERR' "$LOG/ldbadd.log"; then
    cat "$LOG/ldbadd.log" >&2
    die "directory population failed"
  fi
  printf 'dn: CN=%s,OU=Domain Controllers,%s\nchangetype: modify\nreplace: operatingSystem\noperatingSystem: %s\n' \
    "$LAB_DC_NAME" "$b" "$LAB_COMPUTER_OS_DC1" >"$LAB/dc-os.ldif"
  ldbmodify -H "$DC/private/sam.ldb" "$LAB/dc-os.ldif" >>"$LOG/ldbadd.log" 2>&1 || die "could not set the DC's operatingSystem"
  # Deleted after creation: its SID goes on living in the ACL of Orphans.
  ldbdel -H "$DC/private/sam.ldb" "CN=$LAB_DELETED_USER,CN=Users,$b" >>"$LOG/ldbadd.log" 2>&1 || die "could not delete $LAB_DELETED_USER"
}

# Thousands of users and computers, straight into the stopped DC's database (LAB_BULK_*).
populate_bulk_directory() {
  local vars=(LAB_BASE_DN="$LAB_BASE_DN") v
  for v in ${!LAB_BULK_@}; do vars+=("$v=${!v}"); done
  # shellcheck disable=SC2154 # top: set by scripts/testlab
  "${SERVER_ENV[@]}" "${vars[@]}" python3 "$top/scripts/lab_bulk_directory.py" "$DC/private" "$DC/etc/smb.conf" \
    >"$LOG/bulk.log" 2>&1 || { cat "$LOG/bulk.log" >&2; die "bulk directory population failed"; }
}
