#!/usr/bin/python3
"""A delay line on loopback between SMTP clients and a server: a link with a
round trip of RTT_MS milliseconds.

Usage: delay_relay.py SERVER_PORT RTT_MS

Listens on 127.0.0.1 on a port the system picks and prints it on its first
line. Every connection is relayed to 127.0.0.1:SERVER_PORT; each chunk read
from either side is written to the other half the round trip later, in
order, with Nagle's algorithm off on both legs so that nothing waits longer.
For every mail it then prints one line, the mail's time in seconds as the
client sees it: from the client's MAIL FROM to the moment the server's reply
to the end of the data (RFC 5321, 4.1.1.4) or to the last BDAT chunk
(RFC 3030) reaches the client. Commands are expected in clear; serves until
it is killed.
"""
import asyncio
import re
import socket
import sys
import time

MAIL_FROM = re.compile(rb"MAIL FROM:", re.IGNORECASE)
BDAT = re.compile(rb"BDAT +(\d+)( +LAST)? *$", re.IGNORECASE)
END_OF_DATA = b"\r\n.\r\n"


class Mail:
    """Where the client's side of one connection is: which mail began when,
    and whether the end of its content has gone out: the end of data after
    DATA, or the last byte of a BDAT ... LAST chunk (RFC 3030)."""

    def __init__(self):
        self.started = None
        self.data_ended = False
        self.line = b""  # the client's command line read so far
        self.in_data = False
        self.tail = b""  # the last bytes of the data, for an end split between reads
        self.chunk_left = 0  # bytes of a BDAT chunk still to come
        self.last_chunk = False

    def client_sent(self, chunk, now):
        while chunk:
            if self.chunk_left:
                taken = min(self.chunk_left, len(chunk))
                self.chunk_left -= taken
                chunk = chunk[taken:]
                self.data_ended = self.chunk_left == 0 and self.last_chunk
            elif self.in_data:
                seen = self.tail + chunk
                end = seen.find(END_OF_DATA)
                if end < 0:
                    self.tail = seen[-len(END_OF_DATA):]
                    return
                self.in_data, self.data_ended = False, True
                chunk = seen[end + len(END_OF_DATA):]
            else:
                newline = chunk.find(b"\n")
                if newline < 0:
                    self.line += chunk
                    return
                line, chunk = (self.line + chunk[:newline]).rstrip(b"\r"), chunk[newline + 1:]
                self.line = b""
                self.command(line, now)

    def command(self, line, now):
        if self.started is None and MAIL_FROM.match(line):
            self.started = now
        elif self.started is not None and line.upper() == b"DATA":
            # The end may begin with the CR LF of the DATA line itself.
            self.in_data, self.tail = True, b"\r\n"
        elif self.started is not None and (bdat := BDAT.match(line)):
            self.chunk_left, self.last_chunk = int(bdat.group(1)), bdat.group(2) is not None
            self.data_ended = self.chunk_left == 0 and self.last_chunk

    def server_reply_delivered(self, now):
        if self.data_ended:
            print(f"{now - self.started:.6f}", flush=True)
            self.started, self.data_ended = None, False


def no_delay(writer):
    writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


async def pump(reader, writer, delay, on_read, on_delivered):
    """Reads chunks and writes each delay seconds after it came, in order."""
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, chunk = await queue.get()
            if chunk is None:
                break
            await asyncio.sleep(max(0.0, due - time.monotonic()))
            on_delivered(time.monotonic())
            writer.write(chunk)
            await writer.drain()
        writer.close()

    delivering = asyncio.create_task(deliver())
    try:
        while chunk := await reader.read(65536):
            now = time.monotonic()
            on_read(chunk, now)
            queue.put_nowait((now + delay, chunk))
    except ConnectionError:
        pass
    queue.put_nowait((0, None))
    try:
        await delivering
    except ConnectionError:
        pass


async def relay(client_reader, client_writer, server_port, delay):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", server_port)
    except OSError:
        client_writer.close()
        return
    no_delay(client_writer)
    no_delay(server_writer)
    mail = Mail()
    await asyncio.gather(
        pump(client_reader, server_writer, delay, mail.client_sent, lambda now: None),
        pump(server_reader, client_writer, delay, lambda chunk, now: None,
             mail.server_reply_delivered))


async def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    server_port, delay = int(sys.argv[1]), int(sys.argv[2]) / 2000
    server = await asyncio.start_server(
        lambda reader, writer: relay(reader, writer, server_port, delay), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
