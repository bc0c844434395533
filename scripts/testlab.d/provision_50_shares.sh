# shellcheck shell=bash
# The shares' folders and permissions, set over SMB once the servers answer.
# Part of scripts/testlab (sourced; the lab's variables and helpers are defined there).

online_steps+=(populate_shares)

populate_shares() {
  : >"$LOG/populate.log"
  # Roots carry AI (auto-inherited) so folders made below get entries flagged as inherited.
  for s in "$LAB_TREE_SHARE" "$LAB_BENCH_SHARE" "$LAB_GATE_SHARE"; do
    in_ns smbcacls "${ADMIN_AUTH[@]}" "//$LAB_DC_ADDR/$s" '' --sddl --set "$LAB_TREE_ROOT_SDDL" >>"$LOG/populate.log" 2>&1 ||
      die "could not set the ACL of the $s root"
  done

  # Every folder in one session, so that the server applies inheritance as for any client.
  {
    list_items "$LAB_TREE_FOLDERS" | while IFS= read -r d; do printf 'mkdir "%s"\n' "$d"; done
    printf 'setmode "%s" +h\n' "$LAB_TREE_HIDDEN"
    printf 'setmode "%s" +s\n' "$LAB_TREE_SYSTEM"
  } >"$LAB/tree.cmds"
  in_ns smbclient "${ADMIN_AUTH[@]}" "//$LAB_DC_ADDR/$LAB_TREE_SHARE" <"$LAB/tree.cmds" >>"$LOG/populate.log" 2>&1 ||
    die "could not make the folders of $LAB_TREE_SHARE"

  # Then the special cases, parents first, each one pushed down to the folders already below it.
  cacls Finance --propagate-inheritance --add "$LAB_SET_FINANCE"
  cacls Finance/Reports --propagate-inheritance --add "$LAB_SET_REPORTS"
  cacls "$LAB_TREE_BROKEN_INHERITANCE" --inherit=copy
  cacls "$LAB_TREE_UNREADABLE" --inherit=remove
  cacls "$LAB_TREE_UNREADABLE" --propagate-inheritance --sddl --set "$LAB_SET_PRIVATE_SDDL"
  cacls "$LAB_ACL_ORPHANS_PATH" --add "$LAB_SET_ORPHANS"
  # smbcacls sorts entries into canonical order and maps generic rights; samba-tool stores the
  # descriptor as given.
  ntacl_set "$LAB_ACL_MASKS_PATH" "$LAB_SET_MASKS_SDDL"
  ntacl_set "$LAB_ACL_UNORDERED_PATH" "$LAB_SET_UNORDERED_SDDL"

  # Bench: groups and their folders, one session.
  local g f
  for ((g = 1; g <= LAB_BENCH_GROUPS; g++)); do
    printf 'mkdir g%02d\n' $g
    for ((f = 1; f <= LAB_BENCH_PER_GROUP; f++)); do printf 'mkdir g%02d/f%02d\n' $g $f; done
  done >"$LAB/bench.cmds"
  in_ns smbclient "${ADMIN_AUTH[@]}" "//$LAB_DC_ADDR/$LAB_BENCH_SHARE" <"$LAB/bench.cmds" >>"$LOG/populate.log" 2>&1 ||
    die "could not make the folders of $LAB_BENCH_SHARE"

  # Gate: its folders, then the one whose permissions may be read but which may not be listed.
  list_items "$LAB_GATE_FOLDERS" | while IFS= read -r d; do printf 'mkdir "%s"\n' "$d"; done >"$LAB/gate.cmds"
  in_ns smbclient "${ADMIN_AUTH[@]}" "//$LAB_DC_ADDR/$LAB_GATE_SHARE" <"$LAB/gate.cmds" >>"$LOG/populate.log" 2>&1 ||
    die "could not make the folders of $LAB_GATE_SHARE"
  in_ns smbcacls "${ADMIN_AUTH[@]}" "//$LAB_DC_ADDR/$LAB_GATE_SHARE" "$LAB_GATE_UNLISTABLE" \
    --sddl --set "$LAB_SET_UNLISTABLE_SDDL" >>"$LOG/populate.log" 2>&1 ||
    die "could not set the ACL of $LAB_GATE_SHARE/$LAB_GATE_UNLISTABLE"

  # The standalone server's folders, made by the test user over NTLM.
  list_items "$LAB_FS_FOLDERS" | while IFS= read -r d; do printf 'mkdir "%s"\n' "$d"; done >"$LAB/fs.cmds"
  in_ns smbclient --use-kerberos=off -s "$CLIENT/smb.conf" -U "$LAB_USER%$LAB_USER_PASSWORD" \
    "//$LAB_FS_ADDR/$LAB_FS_SHARE" <"$LAB/fs.cmds" >>"$LOG/populate.log" 2>&1 ||
    die "could not make the folders of $LAB_FS_SHARE"
}
