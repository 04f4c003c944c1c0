"""The Debian package that CPack makes from this build: its fields, its files, that apt would
install it here, and that the agent it carries runs from where it lands."""
import glob
import os
import subprocess

import pytest

import brisel3_agent
from brisel3_agent import Agent

BUILD = os.environ.get("BRISEL3_BUILD_DIR", "")

EXPECTED = {
    "./usr/bin/brisel3",
    "./usr/lib/brisel3/VELKCryptolib.so",
    "./usr/lib/brisel3/libVELKLibPFX.so",
    "./usr/lib/brisel3/SolvaneCARDJNI.so",
    "./usr/include/VELKCryptolib.h",
    "./usr/share/applications/brisel3.desktop",
    "./usr/share/icons/hicolor/scalable/apps/brisel3.svg",
    "./usr/lib/systemd/user/brisel3.service",
    "./etc/xdg/autostart/brisel3.desktop",
    "./usr/share/doc/brisel3/README.md",
}


def run(*args, **kw):
    out = subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)
    assert out.returncode == 0, "%s: %s%s" % (" ".join(args), out.stdout, out.stderr)
    return out.stdout


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    assert BUILD and os.path.exists(os.path.join(BUILD, "CPackConfig.cmake")), BUILD
    out = tmp_path_factory.mktemp("deb")
    run("cpack", "-G", "DEB", "-B", str(out), "--config", os.path.join(BUILD, "CPackConfig.cmake"))
    debs = glob.glob(str(out / "brisel3_*.deb"))
    assert len(debs) == 1, os.listdir(out)
    return debs[0]


def test_fields(deb):
    assert run("dpkg-deb", "-f", deb, "Package").strip() == "brisel3"
    assert run("dpkg-deb", "-f", deb, "Architecture").strip() == "amd64"
    depends = run("dpkg-deb", "-f", deb, "Depends")
    # Found by dpkg-shlibdeps from what the agent and its three libraries link.
    for package in ("libc6", "libqt6widgets6", "libssl3", "libpcsclite1", "libxml2", "libmbedcrypto7"):
        assert package in depends, depends
    assert "libnss3-tools" in run("dpkg-deb", "-f", deb, "Recommends")


def test_files(deb, tmp_path):
    listing = run("dpkg-deb", "-c", deb).splitlines()
    files = {line.split()[-1] for line in listing if not line.startswith("d")}
    assert files == EXPECTED
    run("dpkg-deb", "-x", deb, str(tmp_path))
    unit = (tmp_path / "usr/lib/systemd/user/brisel3.service").read_text()
    assert "ExecStart=/usr/bin/brisel3 ${BRISEL3_PORT} ${BRISEL3_VARIANT}" in unit
    assert "Environment=BRISEL3_PORT=8443 BRISEL3_VARIANT=1" in unit
    assert "QT_QPA_PLATFORM" not in unit
    assert "Exec=/usr/bin/brisel3 8443 1" in (tmp_path / "usr/share/applications/brisel3.desktop").read_text()
    assert "Exec=systemctl --user start brisel3.service" in (tmp_path / "etc/xdg/autostart/brisel3.desktop").read_text()
    run("desktop-file-validate", str(tmp_path / "usr/share/applications/brisel3.desktop"),
        str(tmp_path / "etc/xdg/autostart/brisel3.desktop"))
    # systemd's own check of the unit, with the agent where this extraction put it.
    (tmp_path / "check").mkdir(mode=0o700)
    (tmp_path / "check" / "brisel3.service").write_text(
        unit.replace("/usr/bin/brisel3", str(tmp_path / "usr/bin/brisel3")))
    out = subprocess.run(["systemd-analyze", "--user", "verify", str(tmp_path / "check" / "brisel3.service")],
                         env=dict(os.environ, XDG_RUNTIME_DIR=str(tmp_path / "check")), capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0 and not out.stderr.strip(), out.stderr


def test_apt_would_install_it(deb):
    out = run("apt-get", "install", "--simulate", "--no-install-recommends", deb)
    assert "Inst brisel3 " in out, out


def test_packaged_agent_finds_its_libraries(deb, tmp_path, monkeypatch):
    run("dpkg-deb", "-x", deb, str(tmp_path))
    monkeypatch.setattr(brisel3_agent, "BIN", str(tmp_path / "usr/bin/brisel3"))
    monkeypatch.setattr(brisel3_agent, "RESOURCE_DIR", "")
    with Agent(variant=4) as agent:
        # Without a connected card the bank card library answers with its own code, not 5004
        # ("Not Supported"), which a library missing from /usr/lib/brisel3 would leave.
        agent.body("GenRandom")
        code = agent.body("GetErrorCode")
        assert code not in ("||0||0||", "||0||5004||"), code
