"""Without pcscd (its socket names nothing) the library reports the PC/SC driver, no crash."""
import os
import subprocess
import sys
import tempfile

SCRIPT = r"""
import conftest
lib = conftest.Library(conftest.load_library())
print(repr((lib.GetReaderList(), lib.OpenCard("Virtual PCD 00 00"), lib.VerifyANPin("1234"),
            lib.CloseCard(), lib.GetSN())))
"""


def test_library_without_pcscd():
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, PCSCLITE_CSOCK_NAME=os.path.join(tmp, "none.comm"))
        out = subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True,
                             cwd=os.path.dirname(__file__), timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == repr(("", 8193, 8219, 8197, ""))
