#!/usr/bin/env python3
"""A distant link in user space, for the benchmarks: forwards 127.0.0.1:LISTEN to 127.0.0.1:TARGET,
delaying each direction by DELAY_MS and pacing it to MBITS (the kernel here has no netem).

    bench/slowlink.py LISTEN TARGET [DELAY_MS=25] [MBITS=100]

Each direction is a link: a block leaves when the link is free (size / rate after the one before)
and arrives DELAY_MS later. At most about 1 MiB waits per direction; past that the forwarder stops
reading, so the sender is held back through TCP as on a real link with a bounded queue.
"""
import asyncio
import sys
import time

BLOCK = 16384
QUEUE = 64  # blocks


async def direction(reader, writer, delay, rate):
    queue = asyncio.Queue(maxsize=QUEUE)

    async def receive():
        free = 0.0
        while True:
            data = await reader.read(BLOCK)
            now = time.monotonic()
            free = max(free, now) + len(data) / rate
            await queue.put((free + delay, data))
            if not data:
                return

    async def send():
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    try:
        await asyncio.gather(receive(), send())
    except (ConnectionError, OSError):
        pass


async def main():
    listen, target = int(sys.argv[1]), int(sys.argv[2])
    delay = (float(sys.argv[3]) if len(sys.argv) > 3 else 25.0) / 1000
    rate = (float(sys.argv[4]) if len(sys.argv) > 4 else 100.0) * 1e6 / 8

    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(direction(client_reader, server_writer, delay, rate),
                             direction(server_reader, client_writer, delay, rate))
        for w in (client_writer, server_writer):
            w.close()

    server = await asyncio.start_server(handle, "127.0.0.1", listen)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
