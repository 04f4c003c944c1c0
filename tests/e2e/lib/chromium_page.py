"""Loads a page in headless Chromium that trusts the agent's own certificate, and returns the DOM
once the page's scripts have run."""
import os
import shutil
import subprocess

CHROMIUM = shutil.which("chromium")


def dump_dom(url, agent, tmp_path, budget_ms=15000):
    assert CHROMIUM, "chromium is not installed (scripts/bootstrap installs it)"
    assert shutil.which("certutil"), "certutil is not installed (libnss3-tools)"
    # The browser trusts the agent's own certificate, as a user's import of it does.
    home = tmp_path / "home"
    nssdb = home / ".pki" / "nssdb"
    nssdb.mkdir(parents=True)
    subprocess.run(["certutil", "-d", "sql:%s" % nssdb, "-N", "--empty-password"], check=True)
    subprocess.run(["certutil", "-d", "sql:%s" % nssdb, "-A", "-n", "brisel3", "-t", "P,,", "-i",
                    os.path.join(agent.config_dir, "cert.pem")], check=True)
    return subprocess.run(
        [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=%s" % (tmp_path / "profile"), "--virtual-time-budget=%d" % budget_ms,
         "--dump-dom", url],
        env=dict(os.environ, HOME=str(home)), capture_output=True, timeout=120).stdout.decode()
