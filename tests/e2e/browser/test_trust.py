"""`brisel3 --install-trust` and `--remove-trust` on a fresh home folder, checked with certutil."""
import os
import re
import ssl
import subprocess

import pytest

from brisel3_agent import BIN, RESOURCE_DIR

NICK = "Brisel3 localhost"


def certutil(*args):
    return subprocess.run(["certutil", *args], capture_output=True, text=True, timeout=30)


def brisel3(home, *args, path=None):
    env = {"HOME": str(home), "PATH": path or os.environ["PATH"], "LANG": "C.UTF-8"}
    if RESOURCE_DIR:
        env["BRISEL3_RESOURCE_DIR"] = RESOURCE_DIR
    return subprocess.run([BIN, *args], env=env, capture_output=True, text=True, timeout=60)


def entries(db):
    """(nickname, trust) of every certificate in the database."""
    out = certutil("-d", "sql:%s" % db, "-L")
    assert out.returncode == 0, out.stderr
    return re.findall(r"^(.*?)\s+([CcTtPpu]*,[CcTtPpu]*,[CcTtPpu]*)\s*$", out.stdout, re.M)


def der_of(db):
    out = subprocess.run(["certutil", "-d", "sql:%s" % db, "-L", "-n", NICK, "-r"], capture_output=True,
                         timeout=30)
    assert out.returncode == 0, out.stderr
    return out.stdout


@pytest.fixture
def home(tmp_path):
    """A home folder with a Firefox profile, an empty XDG database folder and a snap Chromium, and
    a certificate of the user's own already in ~/.pki/nssdb."""
    home = tmp_path / "home"
    profile = home / ".mozilla" / "firefox" / "abcd1234.default-esr"
    profile.mkdir(parents=True)
    assert certutil("-d", "sql:%s" % profile, "-N", "--empty-password").returncode == 0
    (home / ".mozilla" / "firefox" / "no-database.profile").mkdir()
    (home / ".local" / "share" / "pki" / "nssdb").mkdir(parents=True)
    (home / "snap" / "chromium" / "current").mkdir(parents=True)
    pki = home / ".pki" / "nssdb"
    pki.mkdir(parents=True)
    assert certutil("-d", "sql:%s" % pki, "-N", "--empty-password").returncode == 0
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=mine",
                    "-keyout", str(tmp_path / "mine.key"), "-out", str(tmp_path / "mine.pem")],
                   capture_output=True, check=True)
    assert certutil("-d", "sql:%s" % pki, "-A", "-n", "mine", "-t", "C,,", "-i",
                    str(tmp_path / "mine.pem")).returncode == 0
    return home


def databases(home):
    return [home / ".pki" / "nssdb", home / ".local" / "share" / "pki" / "nssdb",
            home / ".mozilla" / "firefox" / "abcd1234.default-esr",
            home / "snap" / "chromium" / "current" / ".pki" / "nssdb"]


def test_install_twice_then_remove(home):
    assert BIN, "BRISEL3_BIN is not set"
    first = brisel3(home, "--install-trust")
    assert first.returncode == 0, first.stderr
    # The agent had never run: its identity is made now, where the agent will look for it.
    config = home / ".config" / "brisel3"
    assert oct((config / "key.pem").stat().st_mode & 0o777) == "0o600"
    der = ssl.PEM_cert_to_DER_cert((config / "cert.pem").read_text())
    for db in databases(home):
        assert "trusted in %s" % db in first.stdout
        assert (NICK, "P,,") in entries(db), db
        assert der_of(db) == der
    assert not (home / ".mozilla" / "firefox" / "no-database.profile" / "cert9.db").exists()

    second = brisel3(home, "--install-trust")
    assert second.returncode == 0, second.stderr
    for db in databases(home):
        assert [e for e in entries(db) if e[0] == NICK] == [(NICK, "P,,")], db
    assert ssl.PEM_cert_to_DER_cert((config / "cert.pem").read_text()) == der

    # A new identity replaces the old entry rather than sitting beside it.
    (config / "cert.pem").unlink()
    (config / "key.pem").unlink()
    assert brisel3(home, "--install-trust").returncode == 0
    renewed = ssl.PEM_cert_to_DER_cert((config / "cert.pem").read_text())
    assert renewed != der
    for db in databases(home):
        assert [e for e in entries(db) if e[0] == NICK] == [(NICK, "P,,")], db
        assert der_of(db) == renewed

    removed = brisel3(home, "--remove-trust")
    assert removed.returncode == 0, removed.stderr
    for db in databases(home):
        assert "removed from %s" % db in removed.stdout
        assert NICK not in [e[0] for e in entries(db)], db
    assert ("mine", "C,,") in entries(home / ".pki" / "nssdb")

    again = brisel3(home, "--remove-trust")
    assert again.returncode == 0
    assert "not in %s" % (home / ".pki" / "nssdb") in again.stdout


def test_fresh_home_gets_a_chromium_database(tmp_path):
    home = tmp_path / "bare"
    home.mkdir()
    out = brisel3(home, "--install-trust")
    assert out.returncode == 0, out.stderr
    db = home / ".pki" / "nssdb"
    assert entries(db) == [(NICK, "P,,")]
    assert oct(db.stat().st_mode & 0o777) == "0o700"
    # Nothing is made for browsers that are not there.
    assert not (home / ".mozilla").exists() and not (home / "snap").exists()


def test_missing_certutil_says_so(home, tmp_path):
    empty = tmp_path / "empty-path"
    empty.mkdir()
    for option in ("--install-trust", "--remove-trust"):
        out = brisel3(home, option, path=str(empty))
        assert out.returncode == 1
        assert "certutil is missing" in out.stderr and "libnss3-tools" in out.stderr
    assert not (home / ".config" / "brisel3").exists()
    assert not (home / "snap" / "chromium" / "current" / ".pki").exists()
