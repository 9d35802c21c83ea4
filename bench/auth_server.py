#!/usr/bin/env python3
"""An aiosmtpd server on 127.0.0.1 that accepts one account by AUTH. Prints its
port, picked by the system, on the first line of its output and serves until
it is terminated.

Usage: auth_server.py USER PASSWORD [starttls|implicit CERTIFICATE KEY]

Without TLS, AUTH is offered in plain text. With starttls, STARTTLS is offered
and AUTH only after it; with implicit, every connection is TLS from its first
byte and AUTH is offered at once.
"""
import asyncio
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class DiscardHandler:
    async def handle_DATA(self, server, session, envelope):
        return "250 OK"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        accepted = (isinstance(auth_data, LoginPassword)
                    and auth_data.login == user and auth_data.password == password)
        return AuthResult(success=accepted, handled=False)
    return authenticate


async def serve(user, password, tls, context):
    authenticator = make_authenticator(user, password)
    starttls = tls == "starttls"
    loop = asyncio.get_running_loop()
    # aiosmtpd knows only STARTTLS: on an implicit-TLS port AUTH must not wait
    # for it.
    server = await loop.create_server(
        lambda: SMTP(DiscardHandler(), hostname="bench.local", authenticator=authenticator,
                     tls_context=context if starttls else None, require_starttls=starttls,
                     auth_require_tls=starttls),
        "127.0.0.1", 0, ssl=context if tls == "implicit" else None)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


def main():
    if len(sys.argv) not in (3, 6) or (len(sys.argv) == 6
                                      and sys.argv[3] not in ("starttls", "implicit")):
        sys.exit(__doc__)
    tls, context = None, None
    if len(sys.argv) == 6:
        tls = sys.argv[3]
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
    asyncio.run(serve(sys.argv[1].encode(), sys.argv[2].encode(), tls, context))


if __name__ == "__main__":
    main()
