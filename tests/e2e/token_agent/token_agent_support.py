"""The bank-like SoftHSM2 token behind the agent's HiCOS module name, agents started on it, and the
bank site opening their gate."""
import os
import re
import shutil
import subprocess
from pathlib import Path

from brisel3_agent import Agent

HERE = Path(__file__).resolve().parent
USER_PIN = "246810"  # the token maker's default; the tests never print it
P12_PASSWORD = "p12-secret"


class BankToken:
    def __init__(self, root: Path):
        built = os.environ.get("BRISEL3_RESOURCE_DIR", "")
        if not built or not os.path.isdir(built):
            raise RuntimeError("BRISEL3_RESOURCE_DIR does not name the built resource folder: %r" % built)
        for tool in ("openssl", "xmlsec1", "pkcs11-tool", "softhsm2-util"):
            if not shutil.which(tool):
                raise RuntimeError("%s is missing (scripts/bootstrap installs it)" % tool)
        env = dict(os.environ, USER_PIN=USER_PIN, P12_PASSWORD=P12_PASSWORD)
        out = subprocess.run([str(HERE / "make_bank_token.sh"), str(root), built], env=env,
                             capture_output=True, text=True)
        if out.returncode != 0:
            raise RuntimeError("make_bank_token.sh failed: %s" % out.stderr)
        self.root = root
        self.conf = out.stdout.strip().splitlines()[-1]
        self.pki = root / "pki"
        self.resources = root / "resources"

    def serial_number(self):
        """The token's serial number as the module reports it."""
        out = subprocess.run(["pkcs11-tool", "--module", "/usr/lib/softhsm/libsofthsm2.so", "-L"],
                             env=dict(os.environ, SOFTHSM2_CONF=self.conf), capture_output=True, text=True,
                             check=True).stdout
        return re.search(r"serial num\s*:\s*(\S+)", out).group(1)



def start_agent(token, site, variant, resources=None, env=None, lang="en_US.UTF-8"):
    full = {"SOFTHSM2_CONF": token.conf, "BRISEL3_RESOURCE_DIR": str(resources or token.resources),
            "LANG": lang}
    full.update(env or {})
    agent = Agent(variant=variant, env=full)
    os.makedirs(agent.config_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(agent.config_dir, "agent.conf"), "w") as f:
        f.write(site.agent_conf())
    return agent.start()


def text_of(body):
    m = re.fullmatch(r"\|\|(-?\d+)\|\|(?:(.*)\|\|)?", body, re.S)
    assert m, body
    return m.group(2) if m.group(2) is not None else ""


def open_gate(agent, site):
    """The bank site authenticates itself as the variant asks."""
    if agent.variant in (1, 2):
        challenge = text_of(agent.body("GetServerAuth"))
        assert agent.body("VerifyServerResponse", site.answer_challenge(challenge)) == "||0||0||"
    elif agent.variant == 3:
        origin = ("Origin: https://bank.example.com.tw",)
        assert agent.body("GenAuthenCode", headers=origin) == "||0||0||"
        code = text_of(agent.body("GetAuthenCodeData", headers=origin))
        answer = site.answer_code(code, "bank.example.com.tw")
        assert agent.body("CheckAuthenResponse", answer, post=True, headers=origin) == "||0||0||"
