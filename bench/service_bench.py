#!/usr/bin/python3
"""The share service under load, over TLS on loopback, against the floor of the same bytes
through OpenSSL's own client and server. Prints one table.

  service_bench.py SERVICE_BINARY [--runs N] [--mib M]

Rows: upload and download throughput of an M MiB share, curl against the service; the floor
is the same curl request to a TLS server that only reads the body (Python's ssl, OpenSSL)
for the upload, and curl from openssl s_server -WWW for the download; the service's peak RSS for that upload and for four gets of it at once; the
latency of a small get while the upload is stored; the slowest of six probes while 300 idle
TLS connections and 12 slow-body connections are open; and, when PostgreSQL's server is
installed, the same upload and downloads with the shares in PostgreSQL beside SQLite.
"""
import argparse
import glob
import os
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

WORK = tempfile.mkdtemp(prefix="veltrip-service-bench-")
CERT, KEY = os.path.join(WORK, "cert.pem"), os.path.join(WORK, "key.pem")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    sys.exit(f"nothing listens on {port}")


class Service:
    def __init__(self, binary, *args):
        self.port = free_port()
        self.data = tempfile.mkdtemp(dir=WORK)
        self.log = open(os.path.join(WORK, "service.log"), "ab")
        self.proc = subprocess.Popen([binary, "--listen", f"127.0.0.1:{self.port}", "--data", self.data,
                                      "--cert", CERT, "--key", KEY, "--max-request-mb", "1024",
                                      "--max-connections-per-address", "0", "--lookup-limit", "0", *args],
                                     stderr=self.log)
        wait_port(self.port)
        self.base = f"https://localhost:{self.port}"

    def peak_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.data, ignore_errors=True)


class Postgres:
    """A PostgreSQL server in a temporary folder (as nobody when run as root: initdb refuses root)."""

    def __init__(self):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        self.bin = os.path.dirname(bins[-1])
        self.dir = tempfile.mkdtemp(prefix="veltrip-bench-pg-")
        as_user = []
        if os.getuid() == 0:
            import pwd
            nobody = pwd.getpwnam("nobody")
            os.chown(self.dir, nobody.pw_uid, nobody.pw_gid)
            as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
        data = os.path.join(self.dir, "data")
        subprocess.run([*as_user, f"{self.bin}/initdb", "-D", data, "-U", "veltrip", "--auth=trust", "-E", "UTF8",
                        "--locale=C.UTF-8"], check=True, capture_output=True, cwd="/")
        self.port = free_port()
        self.proc = subprocess.Popen([*as_user, f"{self.bin}/postgres", "-D", data, "-p", str(self.port), "-k", self.dir,
                                      "-c", "listen_addresses=127.0.0.1"], stderr=subprocess.DEVNULL, cwd="/")
        wait_port(self.port)
        time.sleep(0.5)
        self.n = 0

    def database(self):
        self.n += 1
        name = f"bench{self.n}"
        subprocess.run(["psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "veltrip", "-d", "postgres", "-c",
                        f"CREATE DATABASE {name}"], check=True, capture_output=True)
        return f"postgresql://veltrip@127.0.0.1:{self.port}/{name}"

    def stop(self):
        self.proc.send_signal(2)
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def curl(*args, out="/dev/null"):
    """Runs curl and returns (seconds, http status)."""
    r = subprocess.run(["curl", "-sS", "--cacert", CERT, "-o", out, "-w", "%{time_total} %{http_code}", *args],
                       capture_output=True, text=True, check=True)
    seconds, status = r.stdout.split()
    return float(seconds), int(status)


def upload(service, path, code="bench"):
    seconds, status = curl(f"{service.base}/Veltrip?mode=send&code={code}", "-F", "text=bench", "-F", f"files=@{path}")
    assert status == 200, status
    return seconds


def tls_sink(port, ready):
    """The upload floor: a TLS server that reads one request's body and throws it away."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(CERT, KEY)
    with socket.socket() as listener:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen()
        ready.set()
        conn, _ = listener.accept()
        with ctx.wrap_socket(conn, server_side=True) as s:
            head = b""
            while b"\r\n\r\n" not in head:
                head += s.recv(65536)
            head, body = head.split(b"\r\n\r\n", 1)
            length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n")
                          if line.lower().startswith(b"content-length:"))
            if b"100-continue" in head.lower():
                s.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            left, buffer = length - len(body), bytearray(1 << 20)
            while left > 0:
                n = s.recv_into(buffer)
                if not n:
                    break
                left -= n
            s.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


def floor_upload(path):
    port, ready = free_port(), threading.Event()
    sink = threading.Thread(target=tls_sink, args=(port, ready))
    sink.start()
    ready.wait()
    seconds, status = curl(f"https://localhost:{port}/Veltrip", "-F", "text=bench", "-F", f"files=@{path}")
    sink.join()
    assert status == 200, status
    return seconds


def floor_download(folder, name):
    port = free_port()
    server = subprocess.Popen(["openssl", "s_server", "-accept", str(port), "-cert", CERT, "-key", KEY, "-WWW", "-quiet"],
                              cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(port)
    seconds, status = curl(f"https://localhost:{port}/{name}")
    server.terminate()
    server.wait()
    assert status == 200, status
    return seconds


def small_gets_during_upload(service, path):
    """Latencies (ms) of small gets made every 20 ms while a large upload is stored."""
    upload(service, os.path.join(WORK, "small.txt"), code="small")
    done = threading.Event()
    latencies = []

    def probe():
        while not done.is_set():
            seconds, status = curl(f"{service.base}/Veltrip?mode=get&code=small")
            assert status == 200
            latencies.append(seconds * 1000)
            time.sleep(0.02)

    t = threading.Thread(target=probe)
    t.start()
    upload(service, path, code="large-while-probed")
    done.set()
    t.join()
    return latencies


def probes_under_siege(service):
    """The slowest of six probes (ms) with 300 idle TLS and 12 slow-body connections open."""
    ctx = ssl.create_default_context(cafile=CERT)
    held = []
    for i in range(300):
        s = socket.create_connection(("127.0.0.1", service.port), source_address=(f"127.0.0.{2 + i % 10}", 0))
        held.append(ctx.wrap_socket(s, server_hostname="localhost"))
    for i in range(12):
        s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", service.port), source_address=(f"127.0.1.{2 + i}", 0)),
                            server_hostname="localhost")
        s.sendall(b"POST /Veltrip?mode=send&code=slow HTTP/1.1\r\nHost: localhost\r\n"
                  b"Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 10000000\r\n\r\n--b\r\n")
        held.append(s)
    slowest = 0.0
    for _ in range(6):
        seconds, status = curl(f"{service.base}/veltrip.json", "--max-time", "30")
        assert status == 200
        slowest = max(slowest, seconds * 1000)
    for s in held:
        s.close()
    return slowest


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--mib", type=int, default=200)
    args = parser.parse_args()

    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                    "-keyout", KEY, "-out", CERT], check=True, capture_output=True)
    big = os.path.join(WORK, "share.bin")
    with open(big, "wb") as f:
        for _ in range(args.mib):
            f.write(os.urandom(1 << 20))
    with open(os.path.join(WORK, "small.txt"), "w") as f:
        f.write("small")
    mib = args.mib
    r = {k: [] for k in ["up", "up_floor", "down_file", "down_get", "down_floor", "rss_up", "rss_gets", "small", "siege",
                         "pg_up", "pg_file", "pg_get", "pg_rss_up", "pg_rss_gets"]}
    pg = Postgres() if glob.glob("/usr/lib/postgresql/*/bin/initdb") else None
    for _ in range(args.runs):
        r["up_floor"].append(mib / floor_upload(big))
        r["down_floor"].append(mib / floor_download(WORK, "share.bin"))

        s = Service(args.binary)
        r["up"].append(mib / upload(s, big))
        r["rss_up"].append(s.peak_kib() / 1024)
        r["down_file"].append(mib / curl(f"{s.base}/Veltrip?mode=file&code=bench&index=0")[0])
        r["down_get"].append(mib / curl(f"{s.base}/Veltrip?mode=get&code=bench")[0])
        s.stop()

        s = Service(args.binary)
        upload(s, big)
        before = s.peak_kib()
        gets = [threading.Thread(target=curl, args=(f"{s.base}/Veltrip?mode=get&code=bench",)) for _ in range(4)]
        for t in gets:
            t.start()
        for t in gets:
            t.join()
        r["rss_gets"].append(max(before, s.peak_kib()) / 1024)
        lat = small_gets_during_upload(s, big)
        r["small"].append(max(lat))
        s.stop()

        s = Service(args.binary, "--header-timeout", "60")
        r["siege"].append(probes_under_siege(s))
        s.stop()

        if pg:
            s = Service(args.binary, "--store", pg.database())
            r["pg_up"].append(mib / upload(s, big))
            r["pg_rss_up"].append(s.peak_kib() / 1024)
            r["pg_file"].append(mib / curl(f"{s.base}/Veltrip?mode=file&code=bench&index=0")[0])
            r["pg_get"].append(mib / curl(f"{s.base}/Veltrip?mode=get&code=bench")[0])
            gets = [threading.Thread(target=curl, args=(f"{s.base}/Veltrip?mode=get&code=bench",)) for _ in range(4)]
            for t in gets:
                t.start()
            for t in gets:
                t.join()
            r["pg_rss_gets"].append(s.peak_kib() / 1024)
            s.stop()
    if pg:
        pg.stop()

    rows = []

    def row(name, unit, values, floor=None, target=""):
        med = statistics.median(values)
        ratio = f"{med / statistics.median(floor):.2f}" if floor else ""
        rows.append((name, f"{med:.1f}", f"{min(values):.1f}", f"{max(values):.1f}", unit, ratio, target))

    row(f"upload {mib} MiB, service", "MiB/s", r["up"], r["up_floor"], "≥ 0.7")
    row(f"upload {mib} MiB, curl to a TLS sink (floor)", "MiB/s", r["up_floor"])
    row(f"download {mib} MiB, mode=file", "MiB/s", r["down_file"], r["down_floor"], "≥ 0.7")
    row(f"download {mib} MiB, mode=get (Base64 JSON)", "MiB/s", r["down_get"], r["down_floor"], "≥ 0.7")
    row(f"download {mib} MiB, s_server -WWW (floor)", "MiB/s", r["down_floor"])
    row(f"peak RSS, upload of {mib} MiB", "MiB", r["rss_up"], None, "≤ 64")
    row(f"peak RSS, four gets of {mib} MiB at once", "MiB", r["rss_gets"], None, "≤ 96")
    row(f"small get during a {mib} MiB send, slowest", "ms", r["small"], None, "≤ 100")
    row("probe with 300 idle and 12 slow-body connections, slowest", "ms", r["siege"], None, "≤ 2000")
    if r["pg_up"]:
        row(f"PostgreSQL: upload {mib} MiB", "MiB/s", r["pg_up"], r["up"])
        row(f"PostgreSQL: download {mib} MiB, mode=file", "MiB/s", r["pg_file"], r["down_file"])
        row(f"PostgreSQL: download {mib} MiB, mode=get", "MiB/s", r["pg_get"], r["down_get"])
        row(f"PostgreSQL: peak RSS, upload of {mib} MiB", "MiB", r["pg_rss_up"], r["rss_up"], "≤ 64")
        row(f"PostgreSQL: peak RSS, upload then four gets at once", "MiB", r["pg_rss_gets"], r["rss_gets"], "≤ 96")

    print(f"Service runs: {args.runs}; TLS 1.3 with AES-GCM on loopback; file of {mib} MiB of random bytes;")
    print("PostgreSQL rows: ÷ floor is against the same row with SQLite\n")
    header = ("figure", "median", "min", "max", "unit", "÷ floor", "target")
    widths = [max(len(str(x[i])) for x in rows + [header]) for i in range(len(header))]
    for x in [header, tuple("-" * w for w in widths)] + rows:
        print("| " + " | ".join(str(c).ljust(w) for c, w in zip(x, widths)) + " |")
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
