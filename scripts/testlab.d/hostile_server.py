# The test domain's hostile SMB2 server: signs clients in with Kerberos as a real server does
# (its keys in a keytab), signs its answers, and then answers the shares' requests in the ways no
# sound server does, one way a share. Only what our client sends is understood (dialect 2.1, one
# dialect offered); any other client (libsmbclient offers several) is hung up on at once, so that a
# read left to the library fails quickly instead of meeting the same fault. Forks into the
# background once it listens, so that scripts/testlab knows it is ready when this returns.
#
#   hostile_server.py ADDRESS PIDFILE      (KRB5_KTNAME names the keytab of cifs/<its name>)
#
# Shares, by the fault they show (each has its root only, with one entry Everyone: read):
#   good        a sound share: the root lists "." ".." and the folder "Sub", which lists "." ".."
#   drip        every request gets an interim answer (STATUS_PENDING) every 2 s, never the answer
#   hold        every request gets one interim answer, then nothing (the connection stays open)
#   endless     every directory read answers success with 500 more entries, for ever
#   empty       the first directory read answers success with no entry, the second no more files
#   emptyloop   the first two reads list entries, every later read answers success with none
#   firsterror  every directory read answers STATUS_INSUFFICIENT_RESOURCES
#   unsigned    after the share is connected, answers carry no signature
#   unknownid   after the share is connected, answers name a request never made
#   oversized   after the share is connected, a frame announces 16 MiB and stops after a few bytes
import hashlib, hmac, os, socket, struct, sys, threading, time

import gssapi
import gssapi.raw

SESSION_KEY_OID = gssapi.OID.from_int_seq("1.2.840.113554.1.2.2.5.5")

NEGOTIATE, SESSION_SETUP, LOGOFF, TREE_CONNECT, TREE_DISCONNECT = 0, 1, 2, 3, 4
CREATE, CLOSE, QUERY_DIRECTORY, QUERY_INFO, ECHO = 5, 6, 0x0E, 0x10, 0x0D
SUCCESS, PENDING, MORE_PROCESSING = 0, 0x103, 0xC0000016
NO_MORE_FILES, INSUFFICIENT_RESOURCES = 0x80000006, 0xC000009A
ACCESS_DENIED, BAD_NETWORK_NAME, NOT_SUPPORTED = 0xC0000022, 0xC00000CC, 0xC00000BB
OBJECT_NAME_NOT_FOUND = 0xC0000034
FLAG_RESPONSE, FLAG_ASYNC, FLAG_RELATED, FLAG_SIGNED = 1, 2, 4, 8
MODES = {"good", "drip", "hold", "endless", "empty", "emptyloop", "firsterror", "unsigned", "unknownid",
         "oversized"}
FILE_TIME = 133_000_000_000_000_000


def sid(revision, authority, *subs):
    return bytes([revision, len(subs)]) + authority.to_bytes(6, "big") + b"".join(
        struct.pack("<I", s) for s in subs)


def descriptor():
    owner = sid(1, 5, 32, 544)
    ace_sid = sid(1, 1, 0)
    ace = struct.pack("<BBHI", 0, 3, 8 + len(ace_sid), 0x001200A9) + ace_sid
    acl = struct.pack("<BBHHH", 2, 0, 8 + len(ace), 1, 0) + ace
    head = 20
    return struct.pack("<BBHIIII", 1, 0, 0x8004, head, head + len(owner), 0,
                       head + 2 * len(owner)) + owner + owner + acl


def record(name, directory, file_id):
    encoded = name.encode("utf-16-le")
    body = struct.pack("<IIQQQQQQII I B B 24s H Q", 0, 0, FILE_TIME, FILE_TIME, FILE_TIME, FILE_TIME,
                       0, 0, 0x10 if directory else 0x20, len(encoded), 0, 0, 0, b"", 0, file_id)
    body += encoded
    body += b"\0" * (-len(body) % 8)
    return body


def chain(records):
    out = b""
    for i, r in enumerate(records):
        if i + 1 < len(records):
            r = struct.pack("<I", len(r)) + r[4:]
        out += r
    return out


ROOT = chain([record(".", True, 100), record("..", True, 99), record("Sub", True, 101)])
SUB = chain([record(".", True, 101), record("..", True, 100)])
# 500 entries a read, files, so that a walk does not go into them.
BATCH = chain([record("f%06d.txt" % i, False, 1000 + i) for i in range(500)])


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.send_lock = threading.Lock()
        self.session = 0x40000001
        self.key = None
        self.gss = None
        self.trees = {}  # id -> mode
        self.next_tree = 1
        self.handles = {}  # id -> [mode, path, reads]
        self.next_handle = 1
        self.alive = True

    # ---------------------------------------------------------------- frames
    def read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def send(self, payload):
        with self.send_lock:
            self.sock.sendall(struct.pack(">I", len(payload)) + payload)

    def header(self, command, status, message, tree, flags=0, async_id=None):
        flags |= FLAG_RESPONSE
        if async_id is not None:
            flags |= FLAG_ASYNC
            tail = struct.pack("<Q", async_id)
        else:
            tail = struct.pack("<II", 0, tree)
        return (b"\xfeSMB" + struct.pack("<HHIHHII", 64, 0, status, command, 64, flags, 0) +
                struct.pack("<Q", message) + tail + struct.pack("<Q", self.session) + b"\0" * 16)

    def sign(self, part):
        if self.key is None:
            return part
        part = bytearray(part)
        flags = struct.unpack_from("<I", part, 16)[0] | FLAG_SIGNED
        struct.pack_into("<I", part, 16, flags)
        part[48:64] = b"\0" * 16
        part[48:64] = hmac.new(self.key, bytes(part), hashlib.sha256).digest()[:16]
        return bytes(part)

    def compound(self, parts, signed=True):
        out = b""
        for i, part in enumerate(parts):
            if i + 1 < len(parts):
                part += b"\0" * (-len(part) % 8)
                part = part[:20] + struct.pack("<I", len(part)) + part[24:]
            out += self.sign(part) if signed else part
        return out

    # ---------------------------------------------------------------- answers
    @staticmethod
    def error_body():
        return struct.pack("<HBBI", 9, 0, 0, 0) + b"\0"

    @staticmethod
    def buffer_body(data):
        return struct.pack("<HHI", 9, 72, len(data)) + data

    def answer(self, command, body_in, tree, message):
        """One request's status and body."""
        if command == TREE_CONNECT:
            offset, length = struct.unpack_from("<HH", body_in, 4)
            path = self.raw[offset:offset + length].decode("utf-16-le")
            share = path.rsplit("\\", 1)[-1].lower()
            if share not in MODES:
                return (ACCESS_DENIED if share == "ipc$" else BAD_NETWORK_NAME), self.error_body(), None
            tid = self.next_tree
            self.next_tree += 1
            self.trees[tid] = share
            return SUCCESS, struct.pack("<HBBIII", 16, 1, 0, 0, 0, 0x001F01FF), tid
        mode = self.trees.get(tree)
        if mode is None:
            return 0xC00000C9, self.error_body(), None  # STATUS_NETWORK_NAME_DELETED
        if command == CREATE:
            offset, length = struct.unpack_from("<HH", body_in, 44)
            path = self.raw[offset:offset + length].decode("utf-16-le").strip("\\").lower()
            if path not in ("", "sub"):
                return OBJECT_NAME_NOT_FOUND, self.error_body(), None
            handle = self.next_handle
            self.next_handle += 1
            self.handles[handle] = [mode, path, 0]
            self.last_handle = handle
            body = struct.pack("<HBBIQQQQQQII", 89, 0, 0, 1, FILE_TIME, FILE_TIME, FILE_TIME,
                               FILE_TIME, 0, 0, 0x10, 0)
            body += struct.pack("<QQII", handle, handle, 0, 0) + b"\0"
            return SUCCESS, body, None
        handle = self.handle_of(body_in, command)
        state = self.handles.get(handle)
        if state is None:
            return 0xC0000008, self.error_body(), None  # STATUS_INVALID_HANDLE
        if command == CLOSE:
            self.handles.pop(handle, None)
            return SUCCESS, struct.pack("<HHIQQQQQQI", 60, 0, 0, 0, 0, 0, 0, 0, 0, 0), None
        if command == QUERY_INFO:
            return SUCCESS, self.buffer_body(descriptor()), None
        if command == QUERY_DIRECTORY:
            state[2] += 1
            reads = state[2]
            if mode == "endless":
                return SUCCESS, self.buffer_body(BATCH), None
            if mode == "firsterror":
                return INSUFFICIENT_RESOURCES, self.error_body(), None
            if mode == "empty":
                return (SUCCESS, self.buffer_body(b""), None) if reads == 1 else (
                    NO_MORE_FILES, self.error_body(), None)
            if mode == "emptyloop":
                return SUCCESS, self.buffer_body(BATCH if reads <= 2 and state[1] == "" else b""), None
            if reads == 1:
                return SUCCESS, self.buffer_body(ROOT if state[1] == "" else SUB), None
            return NO_MORE_FILES, self.error_body(), None
        return NOT_SUPPORTED, self.error_body(), None

    def handle_of(self, body, command):
        at = {CLOSE: 8, QUERY_INFO: 24, QUERY_DIRECTORY: 8}.get(command)
        if at is None:
            return None
        handle = struct.unpack_from("<Q", body, at)[0]
        return self.last_handle if handle == 0xFFFFFFFFFFFFFFFF else handle

    # ---------------------------------------------------------------- sign-in
    def negotiate(self, body):
        count = struct.unpack_from("<H", body, 2)[0]
        dialects = struct.unpack_from("<%dH" % count, body, 36)
        if dialects != (0x0210,):
            raise EOFError  # not our client: hung up on
        now = int(time.time() * 10_000_000) + 116_444_736_000_000_000
        return SUCCESS, struct.pack("<HHHH16sIIIIQQHHI", 65, 1, 0x0210, 0, b"hostile-server!!", 0,
                                    8 * 65536, 8 * 65536, 8 * 65536, now, now, 128, 0, 0) + b"\0"

    def session_setup(self, body):
        offset, length = struct.unpack_from("<HH", body, 12)
        token = self.raw[offset:offset + length]
        if self.gss is None:
            self.gss = gssapi.SecurityContext(usage="accept")
        out = self.gss.step(token) or b""
        status = SUCCESS if self.gss.complete else MORE_PROCESSING
        if self.gss.complete:
            keys = gssapi.raw.inquire_sec_context_by_oid(self.gss, SESSION_KEY_OID)
            self.key = (keys[0] + b"\0" * 16)[:16]
        return status, struct.pack("<HHHH", 9, 0, 72, len(out)) + out

    # ---------------------------------------------------------------- requests
    def serve(self):
        try:
            while self.alive:
                head = self.read_exact(4)
                frame = self.read_exact(struct.unpack(">I", head)[0] & 0xFFFFFF)
                if frame[:4] != b"\xfeSMB":
                    return  # SMB1, from a client other than ours
                self.request(frame)
        except (EOFError, OSError, gssapi.exceptions.GSSError):
            pass
        finally:
            self.alive = False
            self.sock.close()

    def request(self, frame):
        at = 0
        parts = []
        while True:
            command, = struct.unpack_from("<H", frame, at + 12)
            flags, next_command, message = struct.unpack_from("<IIQ", frame, at + 16)
            tree, = struct.unpack_from("<I", frame, at + 36)
            end = at + next_command if next_command else len(frame)
            parts.append((command, frame[at + 64:end], tree, message, at))
            if not next_command:
                break
            at += next_command
        mode = self.trees.get(parts[0][2])
        if mode in ("drip", "hold") and parts[0][0] != TREE_CONNECT:
            self.drip(parts, mode == "drip")
            return
        if mode == "oversized" and parts[0][0] != TREE_CONNECT:
            with self.send_lock:
                self.sock.sendall(b"\x00\xff\xff\xff" + b"\xfeSMB" + b"\0" * 60)
            time.sleep(30)
            raise EOFError
        answers = []
        for command, body, tree, message, start in parts:
            self.raw = frame[start:]
            if command == NEGOTIATE:
                status, out = self.negotiate(body)
                tid = None
            elif command == SESSION_SETUP:
                status, out = self.session_setup(body)
                tid = None
            elif command in (LOGOFF, TREE_DISCONNECT, ECHO):
                status, out, tid = SUCCESS, struct.pack("<HH", 4, 0), None
            else:
                status, out, tid = self.answer(command, body, tree, message)
            if mode == "unknownid":
                message += 1000
            answers.append(self.header(command, status, message, tid if tid is not None else tree) + out)
        signed = mode != "unsigned" and not (parts[0][0] == SESSION_SETUP)
        self.send(self.compound(answers, signed))

    def drip(self, parts, again):
        """An interim answer to the first request (every 2 s when `again`), never the answer."""
        command, _, tree, message, _ = parts[0]
        while self.alive:
            interim = self.header(command, PENDING, message, tree, async_id=message + 7) + self.error_body()
            self.send(interim)
            if not again:
                return
            time.sleep(2)


def main():
    address, pidfile = sys.argv[1], sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 445))
    listener.listen(128)
    if os.fork():
        os._exit(0)
    os.setsid()
    with open(pidfile, "w") as f:
        f.write(str(os.getpid()))
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=Connection(sock).serve, daemon=True).start()


if __name__ == "__main__":
    main()
