# shellcheck shell=bash
# Effective access: groups nested three deep, a person in a builtin (server-local) group, folders
# whose entries only an access check over the whole token gets right, and shares whose own
# permissions are narrower and wider than their folders' (one of them in generic rights).
# Part of scripts/testlab (sourced; the lab's variables and helpers are defined there).

offline_steps+=(access_directory access_shares)
online_steps+=(access_folders)

access_directory() {
  local b=$LAB_BASE_DN f=$LAB/access.ldif
  {
    ldif_user "$LAB_NEST_USER_DN" "$LAB_NEST_USER" "$LAB_NEST_USER_SID" "Carol Nest" Carol Nest
    ldif_user "$LAB_LOCAL_USER_DN" "$LAB_LOCAL_USER" "$LAB_LOCAL_USER_SID" "Dave Local" Dave Local
    printf 'dn: CN=%s,CN=Users,%s\nobjectClass: group\nsAMAccountName: %s\nobjectSid: %s\nmember: %s\n\n' \
      "$LAB_GROUP_INNER" "$b" "$LAB_GROUP_INNER" "$LAB_GROUP_INNER_SID" "$LAB_NEST_USER_DN"
    printf 'dn: CN=%s,CN=Users,%s\nobjectClass: group\nsAMAccountName: %s\nobjectSid: %s\nmember: CN=%s,CN=Users,%s\n\n' \
      "$LAB_GROUP_MIDDLE" "$b" "$LAB_GROUP_MIDDLE" "$LAB_GROUP_MIDDLE_SID" "$LAB_GROUP_INNER" "$b"
    printf 'dn: CN=%s,CN=Users,%s\nobjectClass: group\nsAMAccountName: %s\nobjectSid: %s\nmember: CN=%s,CN=Users,%s\n\n' \
      "$LAB_GROUP_OUTER" "$b" "$LAB_GROUP_OUTER" "$LAB_GROUP_OUTER_SID" "$LAB_GROUP_MIDDLE" "$b"
  } >"$f"
  if ! ldbadd -H "$DC/private/sam.ldb" "$f" >"$LOG/access-ldbadd.log" 2>&1 || grep -q '^ERR' "$LOG/access-ldbadd.log"; then
    cat "$LOG/access-ldbadd.log" >&2
    die "could not add the effective-access accounts"
  fi
  printf 'dn: %s\nchangetype: modify\nadd: member\nmember: %s\n' "$LAB_LOCAL_GROUP_DN" "$LAB_LOCAL_USER_DN" >"$LAB/access-local.ldif"
  ldbmodify -H "$DC/private/sam.ldb" "$LAB/access-local.ldif" >>"$LOG/access-ldbadd.log" 2>&1 ||
    die "could not put $LAB_LOCAL_USER into $LAB_LOCAL_GROUP_DN"
}

access_shares() {
  mkdir -p "$SHARES/$LAB_NARROW_SHARE" "$SHARES/$LAB_WIDE_SHARE" "$SHARES/$LAB_GENERIC_SHARE" "$SHARES/$LAB_ACCESS_SHARE"
  local s
  for s in "$LAB_NARROW_SHARE" "$LAB_WIDE_SHARE" "$LAB_GENERIC_SHARE" "$LAB_ACCESS_SHARE"; do
    printf '\n[%s]\n\tpath = %s\n\tread only = no\n\tbrowseable = no\n\tcomment = Share permissions\n' \
      "$s" "$SHARES/$s" >>"$DC/etc/smb.conf"
  done
  "${SERVER_ENV[@]}" sharesec -s "$DC/etc/smb.conf" "$LAB_NARROW_SHARE" --setsddl="$LAB_SHARE_NARROW_SDDL" \
    >>"$LOG/populate.log" 2>&1 || die "could not set the permissions of share $LAB_NARROW_SHARE"
  "${SERVER_ENV[@]}" sharesec -s "$DC/etc/smb.conf" "$LAB_WIDE_SHARE" --setsddl="$LAB_SHARE_WIDE_SDDL" \
    >>"$LOG/populate.log" 2>&1 || die "could not set the permissions of share $LAB_WIDE_SHARE"
  "${SERVER_ENV[@]}" sharesec -s "$DC/etc/smb.conf" "$LAB_GENERIC_SHARE" --setsddl="$LAB_SHARE_GENERIC_SDDL" \
    >>"$LOG/populate.log" 2>&1 || die "could not set the permissions of share $LAB_GENERIC_SHARE"
}

access_folders() {
  { list_items "$LAB_ACCESS_FOLDERS"; echo "$LAB_ACCESS_OWNED"; } |
    while IFS= read -r d; do printf 'mkdir "%s"\n' "$d"; done >"$LAB/access.cmds"
  local share=//$LAB_DC_ADDR/$LAB_ACCESS_SHARE
  in_ns smbcacls "${ADMIN_AUTH[@]}" "$share" '' --sddl --set "$LAB_SET_ACCESS_ROOT_SDDL" >>"$LOG/populate.log" 2>&1 ||
    die "could not set the ACL of the $LAB_ACCESS_SHARE root"
  in_ns smbclient "${ADMIN_AUTH[@]}" "$share" <"$LAB/access.cmds" >>"$LOG/populate.log" 2>&1 ||
    die "could not make the effective-access folders"
  local s sddl
  for s in Nested Local Own "${LAB_ACCESS_OWNED#Access/}"; do
    case $s in
      Nested) sddl=$LAB_SET_ACCESS_NESTED_SDDL ;;
      Local) sddl=$LAB_SET_ACCESS_LOCAL_SDDL ;;
      Own) sddl=$LAB_SET_ACCESS_OWN_SDDL ;;
      *) sddl=$LAB_SET_ACCESS_OWNED_SDDL ;;
    esac
    in_ns smbcacls "${ADMIN_AUTH[@]}" "$share" "Access/$s" --sddl --set "$sddl" >>"$LOG/populate.log" 2>&1 ||
      die "could not set the ACL of $LAB_ACCESS_SHARE/Access/$s"
  done
  for s in "$LAB_NARROW_SHARE" "$LAB_WIDE_SHARE" "$LAB_GENERIC_SHARE"; do
    sddl=$LAB_SET_NARROW_ROOT_SDDL
    [ "$s" = "$LAB_NARROW_SHARE" ] || sddl=$LAB_SET_WIDE_ROOT_SDDL
    in_ns smbcacls "${ADMIN_AUTH[@]}" "//$LAB_DC_ADDR/$s" '' --sddl --set "$sddl" >>"$LOG/populate.log" 2>&1 ||
      die "could not set the ACL of the $s root"
    in_ns smbclient "${ADMIN_AUTH[@]}" "//$LAB_DC_ADDR/$s" -c 'mkdir Work' >>"$LOG/populate.log" 2>&1 ||
      die "could not make $s/Work"
  done
}
