"""An SMTP server on loopback that greets only when the test says so.

late_greeting_server.py TRIGGER LOG: listens on 127.0.0.1 at a port the
system picks and prints it on one line. Each connection waits, silent, until
the file TRIGGER exists, then gets a greeting and "250 OK" to every command
(so a connect without login succeeds). LOG gets "accepted" when a connection
arrives and each command line as it is read. Runs until its standard input
ends (the test that started it is gone).
"""
import os
import socket
import sys
import threading
import time


def log(path, line):
    with open(path, "a", encoding="utf-8") as f:
        f.write(line + "\n")


def serve(connection, trigger, log_path):
    with connection:
        log(log_path, "accepted")
        while not os.path.exists(trigger):
            time.sleep(0.05)
        connection.sendall(b"220 late.example ESMTP\r\n")
        for line in connection.makefile("rb"):
            command = line.decode("ascii", "replace").strip()
            log(log_path, command)
            if command.upper() == "QUIT":
                connection.sendall(b"221 Bye\r\n")
                return
            connection.sendall(b"250 OK\r\n")


def main():
    trigger, log_path = sys.argv[1], sys.argv[2]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    print(listener.getsockname()[1], flush=True)

    def accept():
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=serve, args=(connection, trigger, log_path), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
