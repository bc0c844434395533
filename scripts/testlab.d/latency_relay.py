# The test domain's latency relay: a TCP relay from LISTEN:445 to TARGET:445 that holds every chunk
# it passes for DELAY_MS in each direction, without limiting bandwidth (chunks do not wait for each
# other). SIGUSR1 drops every connection at once, as a server that resets its clients. Forks into
# the background once it listens.
#
#   latency_relay.py LISTEN TARGET DELAY_MS PIDFILE
import asyncio, os, signal, socket, sys

listen_addr, target_addr, delay_ms, pidfile = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
delay = delay_ms / 1000.0
connections = set()


async def pump(reader, writer):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    sender = asyncio.ensure_future(send())
    try:
        while True:
            data = await reader.read(1 << 16)
            queue.put_nowait((loop.time() + delay, data))
            if not data:
                break
        await sender
    except (ConnectionError, OSError):
        sender.cancel()


async def handle(client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection(target_addr, 445)
    except OSError:
        client_writer.close()
        return
    pair = (client_writer.transport, server_writer.transport)
    connections.update(pair)
    try:
        await asyncio.gather(pump(client_reader, server_writer), pump(server_reader, client_writer))
    except (ConnectionError, OSError):
        pass
    finally:
        for transport in pair:
            connections.discard(transport)
            transport.close()


def drop_all():
    for transport in list(connections):
        transport.abort()
    connections.clear()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((listen_addr, 445))
listener.listen(128)
if os.fork():
    os._exit(0)
os.setsid()
with open(pidfile, "w") as f:
    f.write(str(os.getpid()))


async def serve():
    server = await asyncio.start_server(handle, sock=listener)
    asyncio.get_running_loop().add_signal_handler(signal.SIGUSR1, drop_all)
    async with server:
        await server.serve_forever()


asyncio.run(serve())
