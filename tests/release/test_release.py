"""The Windows release archive made by scripts/release.

Run from the repository root:
    /usr/bin/python3 -m unittest -v tests/release/test_release.py
It builds the executables twice: in build-win/ (as CI does, usually already
there) and in a fresh folder elsewhere, whose different path shows that no
build path reaches the archive. The signing tests use build-win/.
"""

import contextlib
import hashlib
import http.server
import os
import subprocess
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
RELEASE = ROOT / "scripts" / "release"
CI_BUILD = ROOT / "build-win"
RUN_TIMEOUT = 3600  # a fresh Windows build on a busy 2-core machine

EXPECTED = sorted([
    "README.txt", "SHA256SUMS", "TovikWap.cmd", "tovikwap.exe", "tovikwap-b2.exe",
    "licenses/gcc-runtime-libstdc++-libgcc.txt", "licenses/mingw-w64-runtime-and-winpthreads.txt",
    "licenses/nlohmann-json.txt", "licenses/zlib.txt",
])
SIGNING = ("TOVIKWAP_SIGN_PKCS12", "TOVIKWAP_SIGN_PASSWORD", "TOVIKWAP_SIGN_TIMESTAMP_URL")
PROXIES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY")


def release(build, dist, **env):
    """Runs scripts/release; its output (stdout and stderr) comes back."""
    full = {k: v for k, v in os.environ.items() if k not in SIGNING + PROXIES and k != "SOURCE_DATE_EPOCH"}
    full.update(BUILD_DIR=str(build), DIST_DIR=str(dist), **env)
    return subprocess.run([str(RELEASE)], env=full, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=RUN_TIMEOUT)


def archive_in(dist, build):
    version = (build / "version.txt").read_text().strip()
    return dist / f"tovikwap-{version}-win64.zip"


def sums_match(archive):
    """True when SHA256SUMS lists every other entry with its digest."""
    with zipfile.ZipFile(archive) as z:
        listed = {}
        for line in z.read("SHA256SUMS").decode().splitlines():
            digest, name = line.split("  ", 1)
            listed[name] = digest
        actual = {name: hashlib.sha256(z.read(name)).hexdigest() for name in z.namelist() if name != "SHA256SUMS"}
    return listed == actual


class Unsigned(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tovikwap-release-")
        tmp = Path(cls.tmp.name)
        cls.fresh_build = tmp / "a build folder elsewhere"
        cls.runs = {}
        for name, build in (("ci", CI_BUILD), ("fresh", cls.fresh_build)):
            started = time.monotonic()
            run = release(build, tmp / f"dist-{name}")
            if run.returncode != 0:
                raise AssertionError(f"scripts/release with {build} failed:\n{run.stdout[-5000:]}")
            cls.runs[name] = (run, archive_in(tmp / f"dist-{name}", build), time.monotonic() - started)
            print(f"scripts/release with {build}: {cls.runs[name][2]:.0f} s", flush=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_two_build_folders_give_the_same_bytes(self):
        for run, _, _ in self.runs.values():
            self.assertIn("UNSIGNED", run.stdout)
        ci, fresh = (self.runs[name][1].read_bytes() for name in ("ci", "fresh"))
        print(f"archive: {len(fresh)} bytes", flush=True)
        self.assertEqual(hashlib.sha256(ci).hexdigest(), hashlib.sha256(fresh).hexdigest())

    def test_entries(self):
        archive = self.runs["fresh"][1]
        commit_time = int(subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"],
                                         capture_output=True, text=True, check=True).stdout)
        with zipfile.ZipFile(archive) as z:
            entries = z.infolist()
            self.assertEqual([e.filename for e in entries], EXPECTED)
            # The commit's time in UTC, to the two seconds a zip time stamp holds.
            stamp = time.gmtime(commit_time - commit_time % 2)[:6]
            for e in entries:
                self.assertEqual(e.date_time, stamp, e.filename)
                mode = 0o100755 if e.filename.endswith((".exe", ".cmd")) else 0o100644
                self.assertEqual(e.external_attr >> 16, mode, e.filename)
            for name in [n for n in z.namelist() if n.endswith(".txt")]:
                text = z.read(name)
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), f"{name} has a line end without CR")
            guide = z.read("README.txt").decode("ascii")
            for leftover in (r"%LOCALAPPDATA%\TovikWap\drivers", r"%LOCALAPPDATA%\TovikWap\ChromeProfile",
                             r"%LOCALAPPDATA%\TovikWap\TovikWap-13373.lock",
                             r"%LOCALAPPDATA%\TovikWap\TovikWap-13373-line", "errors.log", "tovikwap check"):
                self.assertIn(leftover, guide)
            # What an administrator meets when deploying to many machines.
            for point in ("Unblock-File", "Smart App Control", "SmartScreen", "RemoteDebuggingAllowed",
                          "DeveloperToolsAvailability", "Remote Desktop", "Run whether user is logged on or not",
                          "Program Files", ".sha256"):
                self.assertIn(point, guide)
            # The guide says the archive is unsigned, as it is, and no more.
            self.assertNotIn("@SIGNATURE@", guide)
            self.assertIn("The programs of this archive are not signed", guide)
            for point in ("Get-FileHash", "certutil -hashfile", "four linked devices", "14 days", "AppLocker",
                          "D4F940AB-401B-4EFC-AADC-AD5F3C50688A", "job object", "locators.json",
                          "DeveloperToolsAvailabilityBlocklist", "--keep-output"):
                self.assertIn(point, guide.replace("\r\n", " ").replace("\n", " "))
            self.assertEqual(z.read("TovikWap.cmd"), (ROOT / "login" / "windows" / "TovikWap.cmd").read_bytes())
            for exe in ("tovikwap.exe", "tovikwap-b2.exe"):
                data = z.read(exe)
                self.assertEqual(data, (self.fresh_build / exe).read_bytes())
                for path in (ROOT, CI_BUILD, self.fresh_build):
                    self.assertNotIn(str(path).encode(), data, f"{exe} holds {path}")
        self.assertTrue(sums_match(archive))

    def test_the_archives_own_digest_lies_beside_it(self):
        # SHA256SUMS inside cannot vouch for the archive; this file, published
        # apart from it, can.
        archive = self.runs["fresh"][1]
        beside = archive.with_name(archive.name + ".sha256")
        self.assertEqual(beside.read_text(), f"{hashlib.sha256(archive.read_bytes()).hexdigest()}  {archive.name}\n")
        self.assertIn(".sha256", self.runs["fresh"][0].stdout)


class GuideThatPromisesTooMuch(unittest.TestCase):
    """A guide that says the programs are signed is refused for an unsigned
    archive, before anything is built."""

    def test_refused_before_the_build(self):
        with tempfile.TemporaryDirectory(prefix="tovikwap-guide-") as tmp:
            guide = Path(tmp) / "README.txt"
            guide.write_text((ROOT / "release" / "README.txt").read_text().replace(
                "@SIGNATURE@", "@SIGNATURE@\nReleases are signed with an RSA code-signing certificate from a public\n"
                               "certification authority."))
            dist = Path(tmp) / "dist"
            started = time.monotonic()
            run = release(CI_BUILD, dist, TOVIKWAP_GUIDE=str(guide))
            self.assertNotEqual(run.returncode, 0, run.stdout)
            self.assertIn("promises a signature", run.stdout)
            self.assertIn("Releases are signed with an RSA code-signing certificate", run.stdout)
            self.assertFalse(dist.exists())
            self.assertLess(time.monotonic() - started, 60, "refused only after the build")


RSA = ("-newkey", "rsa:2048")
ECC = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1")


def make_certificate(folder, name, usage, key_kind=RSA):
    """A throwaway self-signed certificate and its key: (cert.pem, key.pem)."""
    cert, key = folder / f"{name}.pem", folder / f"{name}.key"
    subprocess.run(["openssl", "req", "-x509", *key_kind, "-nodes", "-keyout", str(key),
                    "-out", str(cert), "-days", "2", "-subj", f"/CN=tovikwap test {name}",
                    "-addext", f"extendedKeyUsage={usage}"], check=True, capture_output=True)
    return cert, key


@contextlib.contextmanager
def time_stamp_server(folder):
    """An RFC 3161 time-stamp authority on 127.0.0.1 (openssl ts); yields its
    address and its certificate."""
    cert, key = make_certificate(folder, "tsa", "critical,timeStamping")
    (folder / "tsa-serial").write_text("01\n")
    config = folder / "tsa.cnf"
    config.write_text(f"""[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {folder / "tsa-serial"}
signer_cert = {cert}
signer_key = {key}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
ess_cert_id_alg = sha256
""")

    class Authority(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers["Content-Length"]))
            reply = subprocess.run(["openssl", "ts", "-reply", "-config", str(config), "-queryfile", "/dev/stdin"],
                                   input=query, capture_output=True, check=True).stdout
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_port}", cert
    finally:
        server.shutdown()
        server.server_close()


class Signed(unittest.TestCase):
    """Signing through scripts/release with a throwaway code-signing
    certificate, checked by osslsigncode."""

    PASSWORD = "correct horse battery staple"

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tovikwap-signed-")
        tmp = Path(cls.tmp.name)
        cls.cert, cls.pkcs12 = cls.make_pkcs12(tmp, "signer", RSA)
        cls.build = CI_BUILD

    @classmethod
    def make_pkcs12(cls, folder, name, key_kind):
        cert, key = make_certificate(folder, name, "codeSigning", key_kind)
        pkcs12 = folder / f"{name}.p12"
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(key), "-in", str(cert),
                        "-out", str(pkcs12), "-passout", "stdin"], input=cls.PASSWORD.encode(),
                       check=True, capture_output=True)
        return cert, pkcs12

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def signed_release(self, name, **env):
        """The release signed with the test certificate, unpacked; checks what
        every signed release must show, and returns its output and folder."""
        dist = Path(self.tmp.name) / f"dist-{name}"
        run = release(self.build, dist, TOVIKWAP_SIGN_PKCS12=str(self.pkcs12), TOVIKWAP_SIGN_PASSWORD=self.PASSWORD,
                      **env)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertNotIn(self.PASSWORD, run.stdout)
        self.assertNotIn("UNSIGNED", run.stdout)
        archive = archive_in(dist, self.build)
        self.assertTrue(sums_match(archive))
        unpacked = Path(self.tmp.name) / f"unpacked-{name}"
        with zipfile.ZipFile(archive) as z:
            z.extractall(unpacked)
        return run.stdout, unpacked

    def verify(self, exe, *options):
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", str(self.cert), *options, "-in", str(exe)],
                                capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        self.assertIn("CN=tovikwap test signer", verify.stdout)
        self.assertNotEqual(exe.read_bytes(), (self.build / exe.name).read_bytes(), f"{exe.name} left unsigned")
        return verify.stdout

    def test_signed_without_time_stamp(self):
        output, unpacked = self.signed_release("plain")
        self.assertIn("WITHOUT a time stamp", output)
        for exe in ("tovikwap.exe", "tovikwap-b2.exe"):
            self.assertNotIn("Timestamp time", self.verify(unpacked / exe))
        # A self-signed certificate is named for what it is, never a public
        # authority's.
        guide = " ".join((unpacked / "README.txt").read_text().split())
        self.assertIn("carry an Authenticode signature of CN=tovikwap test signer, whose certificate "
                      "CN=tovikwap test signer issued: no public certification authority", guide)
        self.assertIn("it is not time-stamped", guide)

    def test_a_guide_that_promises_a_public_authority_is_refused_for_a_self_signed_certificate(self):
        guide = Path(self.tmp.name) / "promising-README.txt"
        guide.write_text((ROOT / "release" / "README.txt").read_text() +
                         "\nThe programs are signed with a certificate from a public certification authority.\n")
        dist = Path(self.tmp.name) / "dist-promising"
        run = release(self.build, dist, TOVIKWAP_SIGN_PKCS12=str(self.pkcs12), TOVIKWAP_SIGN_PASSWORD=self.PASSWORD,
                      TOVIKWAP_GUIDE=str(guide))
        self.assertNotEqual(run.returncode, 0, run.stdout)
        self.assertIn("promises a public certification authority's signature", run.stdout)
        self.assertNotIn(self.PASSWORD, run.stdout)
        self.assertFalse(dist.exists() and any(dist.iterdir()))

    def test_signed_with_time_stamp(self):
        with time_stamp_server(Path(self.tmp.name)) as (url, tsa_cert):
            output, unpacked = self.signed_release("stamped", TOVIKWAP_SIGN_TIMESTAMP_URL=url)
        self.assertNotIn("WITHOUT a time stamp", output)
        for exe in ("tovikwap.exe", "tovikwap-b2.exe"):
            verified = self.verify(unpacked / exe, "-TSA-CAfile", str(tsa_cert))
            self.assertIn("Timestamp Server Signature verification: ok", verified)

    def test_a_key_that_is_not_rsa_is_refused_with_the_reason(self):
        _, ecc = self.make_pkcs12(Path(self.tmp.name), "ecc-signer", ECC)
        dist = Path(self.tmp.name) / "dist-ecc"
        started = time.monotonic()
        run = release(self.build, dist, TOVIKWAP_SIGN_PKCS12=str(ecc), TOVIKWAP_SIGN_PASSWORD=self.PASSWORD)
        self.assertNotEqual(run.returncode, 0, run.stdout)
        self.assertIn("not RSA", run.stdout)
        self.assertIn("Smart App Control", run.stdout)
        self.assertFalse(dist.exists() and any(dist.iterdir()))
        self.assertLess(time.monotonic() - started, 60, "refused only after the build")

    def test_wrong_password_makes_no_archive(self):
        dist = Path(self.tmp.name) / "dist-wrong"
        run = release(self.build, dist, TOVIKWAP_SIGN_PKCS12=str(self.pkcs12), TOVIKWAP_SIGN_PASSWORD="wrong-7731")
        self.assertNotEqual(run.returncode, 0, run.stdout)
        self.assertNotIn("wrong-7731", run.stdout)
        self.assertFalse(dist.exists() and any(dist.iterdir()))


if __name__ == "__main__":
    unittest.main()
