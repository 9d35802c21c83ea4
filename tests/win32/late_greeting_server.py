"""An SMTP server on loopback that greets only when the test says so.

late_greeting_server.py TRIGGER LOG RELEASE: listens on 127.0.0.1 at a port
the system picks and prints it on one line. Each connection waits, silent,
until the file TRIGGER exists, then gets a greeting and "250 OK" to every
command (so a connect without login succeeds), "354" to DATA, and "250" to
the end of the data once the file RELEASE exists. LOG gets "accepted" when a
connection arrives, each command line as it is read, and "end of data" when
the data has come. Runs until its standard input ends (the test that started
it is gone).
"""
import os
import socket
import sys
import threading
import time


def log(path, line):
    with open(path, "a", encoding="utf-8") as f:
        f.write(line + "\n")


def wait_for_file(path):
    while not os.path.exists(path):
        time.sleep(0.05)


def serve(connection, trigger, log_path, release):
    with connection:
        log(log_path, "accepted")
        wait_for_file(trigger)
        connection.sendall(b"220 late.example ESMTP\r\n")
        in_data = False
        for line in connection.makefile("rb"):
            if in_data:
                if line.rstrip(b"\r\n") == b".":
                    in_data = False
                    log(log_path, "end of data")
                    wait_for_file(release)
                    connection.sendall(b"250 OK queued\r\n")
                continue
            command = line.decode("ascii", "replace").strip()
            log(log_path, command)
            if command.upper() == "QUIT":
                connection.sendall(b"221 Bye\r\n")
                return
            in_data = command.upper() == "DATA"
            connection.sendall(b"354 go ahead\r\n" if in_data else b"250 OK\r\n")


def main():
    trigger, log_path, release = sys.argv[1], sys.argv[2], sys.argv[3]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    print(listener.getsockname()[1], flush=True)

    def accept():
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=serve, args=(connection, trigger, log_path, release), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
