#!/usr/bin/python3
"""Runs the benchmarks beside their peers and prints one table.

Usage: run.py BUILD_DIR

BUILD_DIR holds the release build of bench/ (bench/bench_encoding,
bench/bench_session and bench/bench_sink) and receives the run's files: the
random input, the message files, the run's throwaway CA and server
certificate (tls/), the raw results and the table (bench-table.md). Every
server is started on 127.0.0.1 on a port picked at run time and is stopped
when the run ends, however it ends.
"""
import datetime
import json
import select
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024 * 1024
RANDOM_BYTES = 64 * MIB
SMALL_BODY = 1024
MESSAGES = 5000
MESSAGE_ROUNDS = 7  # median of this many rounds for the message rates
LOGINS = 50
LARGE_BODY = 20 * MIB
REPEATS = 3  # best of REPEATS for the encoding and base64 times
LARGE_REPEATS = 7  # best of this many for the 20 MiB sends (the largest peak memory)
SENDER = "sender@example.com"
RECIPIENT = "rcpt@example.com"
USER, PASSWORD = "bench@example.com", "bench-secret"
RTT_MS = 50  # the simulated round trip of the delay line
RECIPIENT_COUNTS = (1, 20, 60)
RTT_MAILS = 3  # median of this many mails per client and recipient count

children = []


def log(text):
    print(text, file=sys.stderr, flush=True)


def start(command, **options):
    process = subprocess.Popen(command, **options)
    children.append(process)
    return process


def stop_children():
    """Ends every process the run started that is still running."""
    for process in children:
        if process.poll() is None:
            process.terminate()
    for process in children:
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        if process.stdout:
            process.stdout.close()


def stop_on_signal(number, frame):
    sys.exit(128 + number)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, process):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if process.poll() is not None:
            sys.exit(f"server {process.args[0]} ended with code {process.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"server {process.args[0]} is not listening on port {port}")


def on_processor(cpu):
    """Popen options that keep a process on processor cpu."""
    return {"preexec_fn": lambda: os.sched_setaffinity(0, {cpu})}


def measure(command, stdout=subprocess.PIPE, **options):
    """Runs command once; its wall seconds, peak resident KiB and output."""
    command = [str(argument) for argument in command]
    started = time.perf_counter()
    process = start(command, stdout=stdout, **options)
    output = ""
    if stdout == subprocess.PIPE:
        with process.stdout:
            output = process.stdout.read().decode()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - started
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{' '.join(command)} ended with code {process.returncode}")
    return wall, usage.ru_maxrss, output


def best_wall(command):
    return min(measure(command, subprocess.DEVNULL)[0] for _ in range(REPEATS))


def key_values(output):
    return {key: float(value) for key, value in (line.split() for line in output.splitlines())}


def random_file(build):
    path = os.path.join(build, "random-64MiB.bin")
    if not os.path.exists(path) or os.path.getsize(path) != RANDOM_BYTES:
        with open(path, "wb") as file:
            for _ in range(RANDOM_BYTES // MIB):
                file.write(os.urandom(MIB))
    return path


def encoding_results(build, encoding_bench, random_path):
    log("Encoding benchmarks ...")
    out = os.path.join(build, "encoding.json")
    with open(os.path.join(build, "encoding.log"), "w") as console:
        subprocess.run([encoding_bench, random_path, f"--benchmark_repetitions={REPEATS}",
                        f"--benchmark_out={out}", "--benchmark_out_format=json"],
                       stdout=console, stderr=console, check=True)
    with open(out) as file:
        runs = [run for run in json.load(file)["benchmarks"] if run["run_type"] == "iteration"]
    best = {}
    for run in runs:
        if run.get("error_occurred"):
            sys.exit(f"{run['name']}: {run.get('error_message')}")
        name = run["name"].split("/")[0]
        if name not in best or run["real_time"] < best[name]["real_time"]:
            best[name] = run
    return best


def curl_config(path, port, message, count):
    """A curl config that sends message count times over one connection."""
    with open(path, "w") as config:
        config.write(f'mail-from = "{SENDER}"\nmail-rcpt = "{RECIPIENT}"\n'
                     'silent\nshow-error\nwrite-out = "%{num_connects}\\n"\n')
        for _ in range(count):
            config.write(f'upload-file = "{message}"\nurl = "smtp://127.0.0.1:{port}"\n')




def make_certificates(build):
    """A throwaway CA and a server certificate for localhost and 127.0.0.1
    signed by it, made anew by every run in BUILD_DIR/tls by the tests' own
    script; the paths of the CA, certificate and key. Every process the run
    starts trusts that CA alone."""
    folder = os.path.join(build, "tls")
    shutil.rmtree(folder, ignore_errors=True)
    no_certificates = os.path.join(folder, "no-certificates")
    os.makedirs(no_certificates)
    script = os.path.join(HERE, "..", "tests", "support", "make_test_certificates.sh")
    result = subprocess.run([script, folder], capture_output=True)
    if result.returncode != 0:
        sys.exit(f"making the certificates failed: {result.stderr.decode()}")

    def path(name):
        return os.path.join(folder, name)

    # Set, never inherited: the machine's own trust settings would change what
    # is measured. OpenSSL in this program and in curl reads these two.
    os.environ["SSL_CERT_FILE"] = path("ca.pem")
    os.environ["SSL_CERT_DIR"] = no_certificates
    os.environ.pop("CURL_CA_BUNDLE", None)
    return path("ca.pem"), path("server.pem"), path("server.key")


def start_server(command):
    """Starts a server that prints its port on its first line; that port."""
    process = start([str(argument) for argument in command], stdout=subprocess.PIPE,
                    stderr=subprocess.DEVNULL)
    line = process.stdout.readline()
    if not line.strip().isdigit():
        sys.exit(f"server {process.args[0]} did not print its port")
    port = int(line)
    wait_for_port(port, process)
    return port


# How each login row reaches its server: bench_session's options, curl's
# scheme and options.
LOGIN_KINDS = {
    "plain": ([], "smtp", []),
    "starttls": (["--tls", "starttls"], "smtp", ["--ssl-reqd"]),
    "implicit": (["--tls", "implicit"], "smtps", []),
}


def login_medians(session_bench, kind, ca, certificate, key):
    """The median time of Connect with AUTH LOGIN, ours and curl's, against
    aiosmtpd without TLS, with STARTTLS or with implicit TLS."""
    server = [sys.executable, os.path.join(HERE, "auth_server.py"), USER, PASSWORD]
    if kind != "plain":
        server += [kind, certificate, key]
    port = start_server(server)
    ours_options, scheme, curl_options = LOGIN_KINDS[kind]
    ours = key_values(measure([session_bench, *ours_options, "login", port, USER, PASSWORD,
                               LOGINS])[2])["median_seconds"]
    if kind != "plain":
        curl_options = curl_options + ["--cacert", ca]
    curl = []
    for _ in range(LOGINS):
        # Connect, greeting, EHLO (STARTTLS, handshake, EHLO) and AUTH LOGIN end
        # where the transfer would begin.
        output = measure(["curl", "-sS", "-o", "/dev/null", "-w", "%{time_pretransfer}",
                          *curl_options, "--user", f"{USER}:{PASSWORD}",
                          "--login-options", "AUTH=LOGIN", "-X", "NOOP",
                          f"{scheme}://127.0.0.1:{port}"])[2]
        curl.append(float(output))
    return ours, statistics.median(curl)


def large_sends(session_bench, port, message, tls_options, curl_url, curl_options):
    """One large message, ours and curl's taking turns LARGE_REPEATS times: the best
    time of each from MAIL FROM to the reply to the end of the data, and the
    largest peak resident memory in bytes (ours with the mapped files in it)."""
    ours_times, ours_peak, curl_times, curl_peak = [], (0, 0), [], 0
    for _ in range(LARGE_REPEATS):
        output = key_values(measure([session_bench, *tls_options, "large", port,
                                     LARGE_BODY])[2])
        ours_times.append(output["seconds"])
        ours_peak = max(ours_peak, (output["peak_kib"] * 1024, output["file_kib"] * 1024))
        _, peak, output = measure(["curl", "-sS", "-w", "%{time_pretransfer} %{time_total}",
                                   *curl_options, "--mail-from", SENDER, "--mail-rcpt",
                                   RECIPIENT, "-T", message, curl_url])
        pretransfer, total = map(float, output.split())
        curl_times.append(total - pretransfer)
        curl_peak = max(curl_peak, peak * 1024)
    return min(ours_times), ours_peak, min(curl_times), curl_peak


def message_rates(session_bench, source_program, port, cpu, message, config):
    """Messages per second over one connection to smtp-sink of this program,
    curl and smtp-source, each the median of MESSAGE_ROUNDS rounds in which the
    three take turns, each on processor cpu where smtp-sink runs; and the
    median of the rounds' ratios of ours to curl's and to smtp-source's, which
    the machine's other work changes less than the rates."""
    commands = [
        [session_bench, "messages", port, MESSAGES, SMALL_BODY],
        ["curl", "-K", config],
        # -d: every message over the one connection; a body as long as the
        # whole message of the other two.
        [source_program, "-d", "-s", "1", "-m", MESSAGES, "-l", os.path.getsize(message),
         "-f", SENDER, "-t", RECIPIENT, f"127.0.0.1:{port}"],
    ]
    rates = [[] for _ in commands]
    for _ in range(MESSAGE_ROUNDS):
        for command, rate in zip(commands, rates):
            rate.append(MESSAGES / measure(command, subprocess.DEVNULL, **on_processor(cpu))[0])
    ours, curl, source = rates
    return ([statistics.median(rate) for rate in rates],
            [statistics.median(a / b for a, b in zip(ours, peer)) for peer in (curl, source)])


def recipients(count):
    return [f"r{number}@example.com" for number in range(1, count + 1)]


def relay_lines(relay, count):
    """The next count lines the delay line printed: one mail's seconds each."""
    values = []
    for _ in range(count):
        ready, _, _ = select.select([relay.stdout], [], [], 10)
        if not ready:
            sys.exit("the delay line reported no mail")
        values.append(float(relay.stdout.readline()))
    return values


def exchange_seconds(port):
    """The median time of one NOOP and its reply through the delay line: the
    round trip the link really has, its own overhead in it."""
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        replies = connection.makefile("rb")
        replies.readline()  # the greeting
        times = []
        for _ in range(10):
            started = time.perf_counter()
            connection.sendall(b"NOOP\r\n")
            replies.readline()
            times.append(time.perf_counter() - started)
        connection.sendall(b"QUIT\r\n")
        replies.readline()
    return statistics.median(times)


def start_relay(server_port):
    """A delay line in front of server_port; the process and its port."""
    relay = start([sys.executable, os.path.join(HERE, "delay_relay.py"), str(server_port),
                   str(RTT_MS)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                  bufsize=0)  # unbuffered: select() then sees every line that waits
    port = int(relay.stdout.readline())
    wait_for_port(port, relay)
    return relay, port


def round_trips(session_bench, relay, port, message, peers):
    """Round trips per mail through the delay line, from MAIL FROM to the reply
    that ends the mail, for each recipient count: this program (one session,
    EHLO with whatever the server offers) and, with peers, curl and msmtp (a
    process per mail, neither of which uses CHUNKING), each the median of
    RTT_MAILS mails; and the measured round trip."""
    unit = exchange_seconds(port)
    results = {}
    for count in RECIPIENT_COUNTS:
        measure([session_bench, "recipients", port, USER, PASSWORD, count, RTT_MAILS])
        ours = relay_lines(relay, RTT_MAILS)
        curl, msmtp = [], []
        for _ in range(RTT_MAILS if peers else 0):
            measure(["curl", "-sS", "--mail-from", SENDER,
                     *(part for address in recipients(count) for part in ("--mail-rcpt", address)),
                     "-T", message, f"smtp://127.0.0.1:{port}"])
            curl += relay_lines(relay, 1)
            # No configuration file, no login, no TLS: only the dialogue counts.
            with open(message, "rb") as mail:
                measure(["msmtp", "-C", "/dev/null", "--host=127.0.0.1", f"--port={port}",
                         f"--from={SENDER}", "--auth=off", "--tls=off", *recipients(count)],
                        stdin=mail)
            msmtp += relay_lines(relay, 1)
        results[count] = [statistics.median(times) / unit if times else None
                          for times in (ours, curl, msmtp)]
    return unit, results


def machine():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return f"nproc {len(os.sched_getaffinity(0))}, {cpu}"


def row(name, ours, peer, theirs, ratio, goal):
    return f"| {name} | {ours} | {peer} | {theirs} | {ratio} | {goal} |"


def verdict(ratio, least):
    return "met" if ratio >= least else "**missed**"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    session_bench = os.path.join(build, "bench", "bench_session")
    encoding_bench = os.path.join(build, "bench", "bench_encoding")
    mail_sink_program = os.path.join(build, "bench", "bench_sink")
    sink_program = shutil.which("smtp-sink") or "/usr/sbin/smtp-sink"
    source_program = shutil.which("smtp-source") or "/usr/sbin/smtp-source"
    for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signal_number, stop_on_signal)

    random_path = random_file(build)
    encoding = encoding_results(build, encoding_bench, random_path)
    log("base64 -w 76 ...")
    base64_seconds = best_wall(["base64", "-w", "76", random_path])

    ca, certificate, key = make_certificates(build)
    sink_port = free_port()
    # smtp-sink must drop its privileges when it is started as root.
    user = ["-u", "nobody"] if os.geteuid() == 0 else []
    # Every message is a few round trips: on this virtual machine a wake-up of
    # the other processor costs more than the work of either side, and varies
    # with the machine's other work, so the sink and each client share one.
    message_cpu = max(os.sched_getaffinity(0))
    sink = start([sink_program, *user, f"127.0.0.1:{sink_port}", "256"],
                 **on_processor(message_cpu))
    wait_for_port(sink_port, sink)
    plain_sink_port = start_server([mail_sink_program])
    chunking_sink_port = start_server([mail_sink_program, "--chunking"])
    tls_sink_port = start_server([mail_sink_program, certificate, key])

    small_message = os.path.join(build, "message-1KiB.eml")
    large_message = os.path.join(build, "message-20MiB.eml")
    measure([session_bench, "message", SMALL_BODY, small_message])
    measure([session_bench, "message", LARGE_BODY, large_message])

    log(f"{MESSAGES} messages over one session, {MESSAGE_ROUNDS} rounds ...")
    config = os.path.join(build, "curl-messages.conf")
    curl_config(config, sink_port, small_message, MESSAGES)
    connects = sum(int(n) for n in measure(["curl", "-K", config])[2].split())
    if connects != 1:
        sys.exit(f"curl made {connects} connections for {MESSAGES} messages, not one")
    (rate_ours, rate_curl, rate_source), (ratio_curl, ratio_source) = message_rates(
        session_bench, source_program, sink_port, message_cpu, small_message, config)

    logins = {}
    for kind in LOGIN_KINDS:
        log(f"{LOGINS} logins, {kind} ...")
        logins[kind] = login_medians(session_bench, kind, ca, certificate, key)

    log(f"round trips per mail through a {RTT_MS} ms delay line ...")
    unit, trips = round_trips(session_bench, *start_relay(plain_sink_port), small_message, True)
    chunking_unit, chunking_trips = round_trips(session_bench, *start_relay(chunking_sink_port),
                                                small_message, False)

    log("one 20 MiB body ...")
    plain_large = large_sends(session_bench, plain_sink_port, large_message, [],
                              f"smtp://127.0.0.1:{plain_sink_port}", [])
    log("one 20 MiB body over TLS ...")
    tls_large = large_sends(session_bench, tls_sink_port, large_message, ["--tls", "implicit"],
                            f"smtps://127.0.0.1:{tls_sink_port}", ["--cacert", ca])
    memory_limit = 2.5 * LARGE_BODY + 5e6
    tls_memory_limit = plain_large[1][0] + 2 * MIB

    def rate(run):
        return run["bytes_per_second"] / 1e6

    def micro(run):
        return run["real_time"] * {"ns": 1e-3, "us": 1, "ms": 1e3}[run["time_unit"]]

    def login_row(name, kind, peer):
        ours, curl = logins[kind]
        goal = none if kind == "plain" else f"≥ 1: {verdict(curl / ours, 1)}"
        return row(f"`Connect` with AUTH LOGIN to aiosmtpd{name}, median of {LOGINS}",
                   f"{ours * 1e3:.2f} ms", peer, f"{curl * 1e3:.2f} ms", f"{curl / ours:.2f}",
                   goal)

    def large_rows(name, peer, sends, time_goal, memory_goal):
        ours, (ours_peak, ours_files), curl, curl_peak = sends
        return [
            row(f"`SendMail` of a 20 MiB body {name}, wall time", f"{ours * 1e3:,.0f} ms",
                peer, f"{curl * 1e3:,.0f} ms", f"{curl / ours:.2f}",
                f"{time_goal[0]}: {verdict(curl / ours, time_goal[1])}"),
            row("the same, peak resident memory of the process",
                f"{ours_peak / MIB:.1f} MiB (mapped files {ours_files / MIB:.1f} MiB)", peer,
                f"{curl_peak / MIB:.1f} MiB", f"{curl_peak / ours_peak:.2f}",
                f"≤ {memory_goal[0]} = {memory_goal[1] / MIB:.1f} MiB: "
                + ("met" if ours_peak <= memory_goal[1] else "**missed**")),
        ]

    def trip_rows(count):
        ours, curl, msmtp = trips[count]
        chunked = chunking_trips[count][0]
        name = (f"Round trips per mail to {count} recipient{'s' if count > 1 else ''}, MAIL FROM "
                f"to the reply that ends the mail, through a {RTT_MS} ms delay line (one "
                f"exchange measured {chunking_unit * 1e3:.1f} ms), median of {RTT_MAILS}; "
                "server with PIPELINING and CHUNKING")
        return [
            row(name, f"{chunked:.2f}", "curl", f"{curl:.2f}", f"{curl / chunked:.2f}",
                f"≤ 2.1: {'met' if chunked <= 2.1 else '**missed**'}"),
            row("the same, beside msmtp", f"{chunked:.2f}", "msmtp", f"{msmtp:.2f}",
                f"{msmtp / chunked:.2f}", none),
            row(f"the same, server with PIPELINING only (one exchange {unit * 1e3:.1f} ms)",
                f"{ours:.2f}", "msmtp", f"{msmtp:.2f}", f"{msmtp / ours:.2f}",
                f"≤ 3.1: {'met' if ours <= 3.1 else '**missed**'}"),
        ]

    base64_ours = rate(encoding["BM_Base64Encode"])
    base64_peer = RANDOM_BYTES / base64_seconds / 1e6
    base64_ratio = base64_ours / base64_peer
    none = "—"
    lines = [
        f"Run of {datetime.date.today().isoformat()} on {machine()}; best of {REPEATS} "
        f"(20 MiB sends: best of {LARGE_REPEATS}, ours and curl's taking turns) unless a "
        "median is named. Ratio: how many times better this program does than its peer "
        "(above 1 is better); for the message rates, the median of the rounds' ratios.",
        "",
        row("Measurement", "This program", "Peer", "Peer's figure", "Ratio", "Goal"),
        row("---", "---", "---", "---", "---", "---"),
        row("Body encoding (`Base64Encode` with line breaks, piece by piece), 64 MiB of random bytes",
            f"{base64_ours:,.0f} MB/s", "`base64 -w 76`, same bytes",
            f"{base64_peer:,.0f} MB/s", f"{base64_ratio:.2f}",
            f"≥ 3: {verdict(base64_ratio, 3)}"),
        row("`EncodeHeaderText`, 1 KB of Chinese text",
            f"{micro(encoding['BM_EncodeHeaderText']):,.2f} µs", none, none, none, none),
        row("`BuildHeaderBlock`, 5 recipients", f"{micro(encoding['BM_BuildHeaderBlock']):,.2f} µs",
            none, none, none, none),
        row("`ParseAddressList`, 10,000 addresses",
            f"{micro(encoding['BM_ParseAddressList']) / 1e3:,.2f} ms", none, none, none, none),
        row("`ReadReply`, 512 KiB multi-line reply over loopback",
            f"{micro(encoding['BM_ReadReply']) / 1e3:,.2f} ms "
            f"({rate(encoding['BM_ReadReply']):,.0f} MB/s)", none, none, none, none),
        row(f"{MESSAGES:,} messages of 1 KB through one `Connect` to smtp-sink, on one "
            f"processor, median of {MESSAGE_ROUNDS} rounds",
            f"{rate_ours:,.0f} msg/s", "curl, one connection", f"{rate_curl:,.0f} msg/s",
            f"{ratio_curl:.2f}", f"≥ 1: {verdict(ratio_curl, 1)}"),
        row("the same, beside Postfix's `smtp-source`", f"{rate_ours:,.0f} msg/s",
            "`smtp-source -d`, one connection", f"{rate_source:,.0f} msg/s",
            f"{ratio_source:.2f}", none),
        login_row("", "plain", "curl, up to the transfer"),
        login_row(" over STARTTLS", "starttls", "curl `--ssl-reqd`, up to the transfer"),
        login_row(" over implicit TLS", "implicit", "curl `smtps://`, up to the transfer"),
        *large_rows("to `bench_sink`", "curl, same message", plain_large, ("≥ 2", 2),
                    ("2.5 × body + 5 MB", memory_limit)),
        *large_rows("over implicit TLS to `bench_sink`", "curl `smtps://`, same message",
                    tls_large, ("≥ 1.2", 1.2),
                    ("the plain send's + 2 MiB", tls_memory_limit)),
        *(line for count in RECIPIENT_COUNTS for line in trip_rows(count)),
    ]
    table = "\n".join(lines) + "\n"
    with open(os.path.join(build, "bench-table.md"), "w") as file:
        file.write(table)
    print(table, end="")


if __name__ == "__main__":
    try:
        main()
    finally:
        stop_children()
