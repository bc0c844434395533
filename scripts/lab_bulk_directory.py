#!/usr/bin/python3
"""Adds the test domain's bulk users and computers (tests/lab/fixture.env, LAB_BULK_*) to the
database of a provisioned domain controller that is not running.

Thousands of objects through Samba's LDB modules take about 5 ms of CPU each, too slow for a lab
that must come up in seconds. So one user and one computer are added through the modules as
templates, every other object is a copy of its template written straight into the domain
partition (with its own name, SID and GUID) while the partition has no indexes, and Samba then
rebuilds the indexes once. Reads see the copies as any other object: the search the program runs,
paging, access checks (each copy carries its template's security descriptor).

usage: lab_bulk_directory.py PRIVATE_DIR SMB_CONF   (the fixture's keys in the environment)
"""
import os
import struct
import subprocess
import sys
import uuid

import ldb
from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB


def key(name):
    value = os.environ.get(name)
    if value is None:
        sys.exit(f"lab_bulk_directory: {name} is not set")
    return value


def users():
    """(cn, sAMAccountName, displayName or None) of every bulk user, in order."""
    prefix, count = key("LAB_BULK_USER_PREFIX"), int(key("LAB_BULK_USERS"))
    cyrillic, nodisplay = int(key("LAB_BULK_CYRILLIC_EVERY")), int(key("LAB_BULK_NODISPLAY_EVERY"))
    for i in range(1, count + 1):
        sam = f"{prefix}{i:04d}"
        if i % nodisplay == 0:
            display = None
        elif i % cyrillic == 0:
            display = f"{key('LAB_BULK_CYRILLIC_DISPLAY_PREFIX')}{i:04d}"
        else:
            display = f"{key('LAB_BULK_USER_DISPLAY_PREFIX')}{i:04d}"
        yield sam, sam, display


def computers():
    """(cn, sAMAccountName, operatingSystem) of every bulk computer, servers first."""
    server_os = key("LAB_BULK_SERVER_OS").split("|")
    lower_every = int(key("LAB_BULK_SERVER_LOWER_EVERY"))
    for i in range(1, int(key("LAB_BULK_SERVERS")) + 1):
        name = f"{key('LAB_BULK_SERVER_PREFIX')}{i:04d}"
        cn = name.lower() if i % lower_every == 0 else name
        yield cn, name.upper() + "$", server_os[i % len(server_os)]
    for i in range(1, int(key("LAB_BULK_WORKSTATIONS")) + 1):
        name = f"{key('LAB_BULK_WORKSTATION_PREFIX')}{i:04d}"
        yield name, name + "$", key("LAB_BULK_WORKSTATION_OS")


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0 or "\nERR" in "\n" + done.stdout:
        sys.exit(f"lab_bulk_directory: {' '.join(command)} failed:\n{done.stdout}{done.stderr}")


def main():
    private, smb_conf = sys.argv[1], sys.argv[2]
    base, ou = key("LAB_BASE_DN"), key("LAB_BULK_OU")
    user_list, computer_list = list(users()), list(computers())

    # The templates, through the modules: the first user and the first computer.
    cn, sam, display = user_list[0]
    ldif = f"dn: {ou}\nobjectClass: organizationalUnit\n\n"
    ldif += f"dn: CN={cn},{ou}\nobjectClass: user\nsAMAccountName: {sam}\nuserAccountControl: 546\n"
    ldif += f"displayName: {display}\n\n" if display else "\n"
    cn, sam, os_name = computer_list[0]
    ldif += (f"dn: CN={cn},{ou}\nobjectClass: computer\nsAMAccountName: {sam}\n"
             f"userAccountControl: 4096\noperatingSystem: {os_name}\n\n")
    template_ldif = os.path.join(private, "bulk-templates.ldif")
    with open(template_ldif, "w", encoding="utf-8") as f:
        f.write(ldif)
    run("ldbadd", "-H", os.path.join(private, "sam.ldb"), template_ldif)

    partition = ldb.Ldb()
    partition.connect("tdb://" + os.path.join(private, "sam.ldb.d", base.upper() + ".ldb"))

    def read(cn):
        return partition.search(base=f"CN={cn},{ou}", scope=ldb.SCOPE_BASE)[0]

    user_template, computer_template = read(user_list[0][0]), read(computer_list[0][0])
    domain_sid = bytes(user_template["objectSid"][0])[:-4]  # the RID is the last 4 bytes
    own = {"dn", "cn", "name", "distinguishedName", "sAMAccountName", "objectSid", "objectGUID",
           "displayName", "operatingSystem", "dNSHostName"}

    def copy(template, cn, sam, rid, extra):
        dn = f"CN={cn},{ou}"
        m = ldb.Message(ldb.Dn(partition, dn))
        for name in template.keys():
            if name not in own:
                m[name] = ldb.MessageElement([bytes(v) for v in template[name]], ldb.FLAG_MOD_ADD, name)
        values = {"cn": cn, "name": cn, "distinguishedName": dn, "sAMAccountName": sam, **extra}
        for name, value in values.items():
            m[name] = ldb.MessageElement([value.encode("utf-8")], ldb.FLAG_MOD_ADD, name)
        m["objectSid"] = ldb.MessageElement([domain_sid + struct.pack("<I", rid)], ldb.FLAG_MOD_ADD,
                                            "objectSid")
        m["objectGUID"] = ldb.MessageElement([uuid.uuid5(uuid.NAMESPACE_DNS, dn).bytes_le],
                                             ldb.FLAG_MOD_ADD, "objectGUID")
        return m

    rid = int(key("LAB_BULK_RID_BASE"))
    partition.transaction_start()
    # Without indexes each add is a plain write; putting the list back indexes everything once.
    indexes = partition.search(base="@INDEXLIST", scope=ldb.SCOPE_BASE)[0]
    partition.delete("@INDEXLIST")
    for cn, sam, display in user_list[1:]:
        rid += 1
        partition.add(copy(user_template, cn, sam, rid, {"displayName": display} if display else {}))
    for cn, sam, os_name in computer_list[1:]:
        rid += 1
        partition.add(copy(computer_template, cn, sam, rid, {"operatingSystem": os_name}))
    restored = ldb.Message(ldb.Dn(partition, "@INDEXLIST"))
    for name in indexes.keys():
        if name != "dn":
            restored[name] = ldb.MessageElement([bytes(v) for v in indexes[name]], ldb.FLAG_MOD_ADD, name)
    partition.add(restored)
    partition.transaction_commit()

    # Index keys as Samba folds them (the plain partition does not know the schema's rules): what
    # `samba-tool dbcheck --reindex` does, without starting another Python.
    lp = LoadParm()
    lp.load(smb_conf)
    samdb = SamDB(url=os.path.join(private, "sam.ldb"), session_info=system_session(), lp=lp)
    m = ldb.Message(ldb.Dn(samdb, "@ATTRIBUTES"))
    m["add"] = ldb.MessageElement("NONE", ldb.FLAG_MOD_ADD, "force_reindex")
    m["delete"] = ldb.MessageElement("NONE", ldb.FLAG_MOD_DELETE, "force_reindex")
    samdb.modify(m)


if __name__ == "__main__":
    main()
