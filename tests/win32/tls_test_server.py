"""Loopback TLS servers for the Windows TLS tests: tls_test_server.py CERTDIR

Listens on 127.0.0.1 at ports of the system's choosing, one per case, prints
NAME=PORT for each and then "ready", and serves until its standard input
ends. The certificate cases (TRUSTED, UNTRUSTED, WRONGHOST, SELFSIGNED,
EXPIRED, CNONLY, PARTIALWILDCARD, NUMERICNAME, DNSADDRESS; ASKCERT asks for a
client certificate it does not need; NEEDCERT ends the handshake with an alert
for want of one; TLS11 speaks TLS 1.1 only) greet with "220 ready" in the
packet of the handshake's last flight, as a server of implicit TLS can, answer
each line with that line twice in one record, and close with close_notify
after a line "QUIT". RENEGOTIATE speaks TLS 1.2, greets, answers the first
line so, then asks for a renegotiation and says nothing until the client has
carried it out, and answers each later line so as well. SILENT never answers;
HANGUP reads the client's first flight and closes. For every connection that
exchanged lines, the way it ended goes to standard error: "closed with
close_notify" or "closed without close_notify".
"""
import os
import socket
import ssl
import sys
import threading

from OpenSSL import SSL

# Case name: the certificate it shows.
CERTIFICATE_CASES = {
    "TRUSTED": "server",
    "UNTRUSTED": "untrusted",
    "WRONGHOST": "wronghost",
    "SELFSIGNED": "selfsigned",
    "EXPIRED": "expired",
    "CNONLY": "cnonly",
    "PARTIALWILDCARD": "partialwildcard",
    "NUMERICNAME": "numericname",
    "DNSADDRESS": "dnsaddress",
    "ASKCERT": "server",
    "NEEDCERT": "server",
    "TLS11": "server",
}


def report(text):
    print(text, file=sys.stderr, flush=True)


def tls_context(folder, name, certificate):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, certificate + ".pem"), os.path.join(folder, certificate + ".key"))
    if name in ("ASKCERT", "NEEDCERT"):
        context.load_verify_locations(os.path.join(folder, "ca.pem"))
        context.verify_mode = ssl.CERT_OPTIONAL if name == "ASKCERT" else ssl.CERT_REQUIRED
    if name == "TLS11":
        context.minimum_version = context.maximum_version = ssl.TLSVersion.TLSv1_1
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
    return context


class Peer:
    """TLS over in-memory buffers: what the library writes goes out when
    this code says, so the greeting can share a packet with the handshake."""

    def __init__(self, connection, context):
        self.connection = connection
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def flush(self):
        self.connection.sendall(self.outgoing.read())

    def call(self, step, *arguments):
        while True:
            try:
                return step(*arguments)
            except ssl.SSLWantReadError:
                self.flush()
                data = self.connection.recv(65536)
                if not data:
                    raise EOFError
                self.incoming.write(data)


def echo(connection, context):
    peer = Peer(connection, context)
    peer.call(peer.tls.do_handshake)
    peer.tls.write(b"220 ready\r\n")
    peer.flush()
    pending, exchanged = b"", False
    try:
        while True:
            data = peer.call(peer.tls.read, 65536)
            if not data:
                if exchanged:
                    report("closed with close_notify")
                return
            pending += data
            while b"\r\n" in pending:
                line, pending = pending.split(b"\r\n", 1)
                if line == b"QUIT":
                    try:
                        peer.tls.unwrap()
                    except ssl.SSLWantReadError:
                        pass  # close_notify is written; the client need not answer
                    peer.flush()
                    return
                exchanged = True
                peer.tls.write((line + b"\r\n") * 2)
                peer.flush()
    except (EOFError, OSError):
        if exchanged:
            report("closed without close_notify")


def renegotiate(connection, folder):
    """Python's ssl module cannot ask for a renegotiation; pyOpenSSL can."""
    context = SSL.Context(SSL.TLS_SERVER_METHOD)
    context.set_max_proto_version(SSL.TLS1_2_VERSION)
    context.use_certificate_file(os.path.join(folder, "server.pem"))
    context.use_privatekey_file(os.path.join(folder, "server.key"))
    connection.setblocking(True)  # pyOpenSSL takes a socket with a time-out as non-blocking
    tls = SSL.Connection(context, connection)
    tls.set_accept_state()
    asked = False
    try:
        tls.do_handshake()
        tls.sendall(b"220 ready\r\n")
        while True:
            line = tls.recv(65536)
            tls.sendall(line * 2)
            if not asked:
                tls.renegotiate()
                tls.do_handshake()  # sends the HelloRequest
                asked = True
    except SSL.Error:
        pass  # the client gave up, refused or closed


def serve(listener, handle):
    while True:
        connection, _ = listener.accept()
        connection.settimeout(30)
        threading.Thread(target=guarded, args=(handle, connection), daemon=True).start()


def guarded(handle, connection):
    try:
        handle(connection)
    except (OSError, EOFError):
        pass  # a client that gave up on purpose
    finally:
        connection.close()


def main():
    folder = sys.argv[1]
    held = []

    def silent(connection):
        held.append(connection.dup())  # kept open until the server ends

    def hang_up(connection):
        connection.recv(4096)

    handlers = {"SILENT": silent, "HANGUP": hang_up,
                "RENEGOTIATE": lambda connection: renegotiate(connection, folder)}
    for name, certificate in CERTIFICATE_CASES.items():
        context = tls_context(folder, name, certificate)
        handlers[name] = lambda connection, context=context: echo(connection, context)

    for name, handle in handlers.items():
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        threading.Thread(target=serve, args=(listener, handle), daemon=True).start()
        print(f"{name}={listener.getsockname()[1]}")
    print("ready", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
