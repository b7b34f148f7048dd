"""A throw-away PostgreSQL server with the extension, for the tests and the benchmark.

The extension is not installed into the system: a server finds its share and library folders
relative to its own executable, so a copy of the postgres binary under a temporary folder that
mirrors the system's layout (the system's files linked in, the extension's staged files beside
them) loads the extension from there, and the system is left as it was. The server runs as an
unprivileged user (nobody when run as root), listens only on a Unix socket in that folder, and is
stopped and the folder removed however the run ends (but SIGKILL).
"""

import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time

SKIP = 77


class Unavailable(Exception):
    """No PostgreSQL server binaries here: the caller skips."""


def _pg_config(pg_config, item):
    return subprocess.run([pg_config, item], check=True, capture_output=True, text=True).stdout.strip()


def _mirror(system, mirror, staged=None):
    """mirror/ with a link to each entry of system/, then staged/'s files in place of links."""
    os.makedirs(mirror, exist_ok=True)
    for name in os.listdir(system):
        os.symlink(os.path.join(system, name), os.path.join(mirror, name))
    if staged and os.path.isdir(staged):
        for name in os.listdir(staged):
            target = os.path.join(mirror, name)
            if os.path.lexists(target):
                os.remove(target)
            shutil.copy(os.path.join(staged, name), target)


class Server:
    def __init__(self, pg_config, stage):
        """stage: the extension's `make install DESTDIR=stage` tree."""
        if not pg_config or not shutil.which(pg_config):
            raise Unavailable("pg_config not found")
        self.bindir = _pg_config(pg_config, "--bindir")
        self.sharedir = _pg_config(pg_config, "--sharedir")
        self.pkglibdir = _pg_config(pg_config, "--pkglibdir")
        for program in ("postgres", "initdb", "psql", "pg_isready"):
            if not os.access(os.path.join(self.bindir, program), os.X_OK):
                raise Unavailable(f"{program} not found in {self.bindir}")
        self.stage = stage
        self.user = "nobody" if os.geteuid() == 0 else None
        self.folder = None
        self.process = None

    def _as_user(self):
        if self.user is None:
            return {}
        entry = pwd.getpwnam(self.user)
        return {"user": entry.pw_uid, "group": entry.pw_gid, "extra_groups": []}

    def start(self):
        self.folder = tempfile.mkdtemp(prefix="quorvel-pg-")
        os.chmod(self.folder, 0o755)
        root = os.path.join(self.folder, "root")
        # The same layout as the system's, under root/: the binary's location decides the rest.
        bindir = root + self.bindir
        os.makedirs(bindir)
        postgres = os.path.join(bindir, "postgres")
        shutil.copy(os.path.join(self.bindir, "postgres"), postgres)
        _mirror(self.sharedir + "/extension", root + self.sharedir + "/extension",
                self.stage + self.sharedir + "/extension")
        for name in os.listdir(self.sharedir):
            if name != "extension":
                os.symlink(os.path.join(self.sharedir, name), os.path.join(root + self.sharedir, name))
        _mirror(self.pkglibdir, root + self.pkglibdir, self.stage + self.pkglibdir)

        data = os.path.join(self.folder, "data")
        if self.user is not None:
            entry = pwd.getpwnam(self.user)
            os.chown(self.folder, entry.pw_uid, entry.pw_gid)
        subprocess.run([os.path.join(self.bindir, "initdb"), "-D", data, "-U", "postgres",
                        "--auth=trust", "--no-sync", "-E", "UTF8", "--locale=C"],
                       check=True, capture_output=True, cwd="/", **self._as_user())
        self.log = os.path.join(self.folder, "server.log")
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                [postgres, "-D", data, "-c", "listen_addresses=", "-c",
                 f"unix_socket_directories={self.folder}", "-c", "fsync=off", "-c",
                 "max_parallel_workers_per_gather=0"],
                stdout=log, stderr=subprocess.STDOUT, cwd="/", **self._as_user())
        for _ in range(300):
            ready = subprocess.run([os.path.join(self.bindir, "pg_isready"), "-q", "-h", self.folder],
                                   check=False)
            if ready.returncode == 0:
                break
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("the server did not start:\n" + open(self.log).read())
        if self.process.poll() is not None:
            raise RuntimeError("the server stopped at its start:\n" + open(self.log).read())
        # The server must be the copy, reading the mirrored folders, or the test tests the system.
        where = self.sql("SELECT setting FROM pg_config WHERE name = 'SHAREDIR'").strip()
        if where != root + self.sharedir:
            raise RuntimeError(f"the server reads {where}, not the mirror {root + self.sharedir}")

    def psql(self, sql, extra=()):
        """psql's completed process for sql, errors and all."""
        return subprocess.run(
            [os.path.join(self.bindir, "psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
             "-h", self.folder, "-U", "postgres", "-d", "postgres", *extra],
            input=sql, capture_output=True, text=True, check=False)

    def sql(self, sql):
        """The output of sql; its error as an exception."""
        done = self.psql(sql)
        if done.returncode != 0:
            raise RuntimeError(f"psql failed on:\n{sql[:2000]}\n{done.stderr}")
        return done.stdout

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)  # fast shutdown
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    def __enter__(self):
        # A test run ended by ctest (SIGTERM) or by ^C stops the server too.
        self._previous = {s: signal.signal(s, self._interrupted) for s in (signal.SIGTERM, signal.SIGHUP)}
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def _interrupted(self, number, frame):
        raise SystemExit(128 + number)

    def __exit__(self, *exc):
        self.stop()
        for s, handler in self._previous.items():
            signal.signal(s, handler)
        return False
