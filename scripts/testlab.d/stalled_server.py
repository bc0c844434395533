# The test domain's stalled server: accepts every connection on port 445 and never answers; reads
# and drops what the client sends, closes only when the client does. Forks into the background
# once it listens, so that scripts/testlab knows it is ready when this returns.
#
#   stalled_server.py ADDRESS PIDFILE
import os, selectors, socket, sys
addr, pidfile = sys.argv[1], sys.argv[2]
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((addr, 445))
listener.listen(128)
if os.fork():
    os._exit(0)
os.setsid()
with open(pidfile, "w") as f:
    f.write(str(os.getpid()))
sel = selectors.DefaultSelector()
sel.register(listener, selectors.EVENT_READ)
while True:
    for key, _ in sel.select():
        if key.fileobj is listener:
            conn, _ = listener.accept()
            sel.register(conn, selectors.EVENT_READ)
            continue
        try:
            data = key.fileobj.recv(65536)
        except OSError:
            data = b""
        if not data:
            sel.unregister(key.fileobj)
            key.fileobj.close()
