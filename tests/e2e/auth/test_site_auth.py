"""Both site-authentication handshakes end to end: the real agent over HTTPS and a simulated bank
site (bank_site.py) that holds the same secrets."""
import os
import re
import shutil

import pytest

from brisel3_agent import Agent

try:
    from bank_site import BankSite
except ImportError as e:  # never skip: say what is missing
    raise RuntimeError("the simulated bank site needs python3-cryptography: %s" % e)

# The project's documented defaults (README, "Site authentication settings").
DEFAULTS = dict(
    challenge_key="5B7D977-A577CEE-814C2AE",
    a_part="ADA6F367F31AB132DEFF6163716F77D92CFF51A29815723C2361BD42",
    b_part="EEB1B6303A506E6BFA3A27FEED4103D59C17B595AF524BFEC50A0E00",
    c_part="DC1B6C1E",
    marker="|BRISEL3-SITE-AUTHEN-OK|",
)

# Not a method the agent knows: the gate refuses it while closed, and once open it is answered as
# unknown ("||0||"), which shows the request went past the gate.
PROBE = "NoSuchMethod"
CLOSED = "||0||%d||"


TLS_FILES = ("cert.pem", "key.pem")


@pytest.fixture(scope="module")
def config_root(tmp_path_factory):
    # The listener's key, made at the first start, is reused by every later agent of the module.
    return str(tmp_path_factory.mktemp("auth"))


def start_agent(config_root, variant, conf_text=None):
    agent = Agent(variant=variant)
    os.makedirs(agent.config_dir, mode=0o700, exist_ok=True)
    have_tls = all(os.path.exists(os.path.join(config_root, n)) for n in TLS_FILES)
    if have_tls:
        for name in TLS_FILES:
            shutil.copy2(os.path.join(config_root, name), agent.config_dir)
    if conf_text is not None:
        with open(os.path.join(agent.config_dir, "agent.conf"), "w") as f:
            f.write(conf_text)
    agent.start()
    if not have_tls:
        for name in TLS_FILES:
            shutil.copy2(os.path.join(agent.config_dir, name), config_root)
    return agent


@pytest.fixture
def site():
    return BankSite()


@pytest.fixture
def run_agent(config_root):
    started = []

    def run(variant, conf_text=None, secrets=()):
        agent = start_agent(config_root, variant, conf_text)
        started.append((agent, secrets))
        return agent

    yield run
    for agent, secrets in started:
        try:
            assert agent.proc.poll() is None, "the agent ended: %s" % agent.stderr()
            out = agent.stdout() + agent.stderr()
            for secret in secrets:
                assert secret not in out, "a site-authentication secret was printed"
        finally:
            agent.close()


def text_of(body):
    m = re.fullmatch(r"\|\|0\|\|(.*)\|\|", body)
    assert m, body
    return m.group(1)


def challenge(agent, site, **kw):
    return site.answer_challenge(text_of(agent.body("GetServerAuth", **kw)))


@pytest.mark.parametrize("variant", [1, 2])
def test_server_challenge_opens_and_closes_the_gate(run_agent, site, variant):
    agent = run_agent(variant, site.agent_conf(), site.secrets())
    assert agent.body(PROBE) == CLOSED % 3001

    first = challenge(agent, site)
    second = challenge(agent, site, post=True)
    assert agent.body("VerifyServerResponse", first) == "||0||3004||", "a new challenge spends the old"
    assert agent.body(PROBE) == CLOSED % 3004
    assert agent.body("VerifyServerResponse", second.lower()) == "||0||3004||"
    assert agent.body("VerifyServerResponse", second, post=True) == "||0||0||"
    assert agent.body(PROBE) == "||0||"
    assert agent.body("GetErrorCode") == "||0||0||"

    # A new challenge closes the gate until it is answered.
    answer = challenge(agent, site)
    assert agent.body(PROBE) == CLOSED % 3001
    assert agent.body("GetErrorCode") == "||0||3001||"
    assert agent.body("VerifyServerResponse", answer + "-trailing") == "||0||0||"
    assert agent.body(PROBE) == "||0||"
    # ... and a wrong answer after a right one closes it again.
    assert agent.body("VerifyServerResponse", "0" * 64) == "||0||3004||"
    assert agent.body(PROBE) == CLOSED % 3004


def test_server_challenge_does_not_open_variant_3(run_agent, site):
    agent = run_agent(3, site.agent_conf(), site.secrets())
    assert agent.body("VerifyServerResponse", challenge(agent, site)) == "||0||0||"
    assert agent.body(PROBE) == CLOSED % 3001


@pytest.mark.parametrize("header,host", [
    ("Referer: https://10.1.2.3:8443/x/page.html", "10.1.2.3"),
    ("Origin: https://bank.example.com", "bank.example.com"),
    ("Referer: http://localhost:4443/pay?x=1", "localhost"),
], ids=["referer_ipv4", "origin_host_name", "referer_host_name"])
def test_authentication_code_opens_variant_3(run_agent, site, header, host):
    agent = run_agent(3, site.agent_conf(), site.secrets())
    assert agent.body(PROBE) == CLOSED % 3001
    assert agent.body("GetAuthenState") == "||0||3001||"
    assert agent.body("CheckAuthenResponse", "00") == "||0||3002||", "no code issued yet"

    # Only the latest code can be answered; a response under the combined key is refused.
    assert agent.body("GenAuthenCode", headers=[header]) == "||0||0||"
    old = text_of(agent.body("GetAuthenCodeData"))
    assert agent.body("GenAuthenCode", headers=[header], post=True) == "||0||0||"
    code = text_of(agent.body("GetAuthenCodeData"))
    assert code != old
    assert agent.body("CheckAuthenResponse", site.answer_code(old, host)) == "||0||3002||"
    assert agent.body("CheckAuthenResponse", site.answer_code(code, host, key=site.combined)) \
        == "||0||3002||"
    assert agent.body(PROBE) == CLOSED % 3001

    assert agent.body("CheckAuthenResponse", site.answer_code(code, host), post=True) == "||0||0||"
    assert agent.body(PROBE) == "||0||"
    assert agent.body("GetAuthenState") == "||0||0||"
    assert agent.body("GetErrorCode") == "||0||0||"

    # Once in, for the life of the process.
    assert agent.body("CheckAuthenResponse", site.answer_code(code, host)) == "||3005||3005||"
    assert agent.body("GetErrorCode") == "||0||3005||"
    assert agent.body("GenAuthenCode", headers=[header]) == "||3005||3005||"
    assert agent.body("GetAuthenCodeData") == "||0||"
    assert agent.body("GetServerAuth").startswith("||0||")  # the challenge does not close variant 3
    assert agent.body(PROBE) == "||0||"


@pytest.mark.parametrize("headers", [
    [],
    ["Referer: ftp://10.0.0.1/x"],  # no "http" after the header: no origin at all
    ["Referer: https:///"],
    ["Referer: https://bank|10.0.0.1/x"],
    ["Origin: http:"],
], ids=["no_header", "ftp", "no_host", "separator_in_host", "too_short"])
def test_unusable_origins(run_agent, site, headers):
    agent = run_agent(3, site.agent_conf(), site.secrets())
    assert agent.body("GenAuthenCode", headers=headers) == "||3002||3002||"
    assert agent.body("GetErrorCode") == "||0||3002||"
    assert agent.body("GetAuthenCodeData") == "||0||"
    assert agent.body(PROBE) == CLOSED % 3001


def test_bad_responses(run_agent, site):
    agent = run_agent(3, site.agent_conf(), site.secrets())
    assert agent.body("GenAuthenCode", headers=["Referer: https://10.0.0.1/"]) == "||0||0||"
    code = text_of(agent.body("GetAuthenCodeData"))
    good = site.answer_code(code, "10.0.0.1")
    for bad in ["", "ABC", "XY" + good[2:], good[:-1], good[:16], "A" * (100 * 1024)]:
        assert agent.body("CheckAuthenResponse", bad, post=True) == "||0||3002||", bad[:20]
    assert agent.body(PROBE) == CLOSED % 3001
    # In a request line the only parameter runs on to " HTTP/1.1", which is not hex: pages post it.
    assert agent.body("CheckAuthenResponse", good) == "||0||3002||"
    assert agent.body("CheckAuthenResponse", good, post=True) == "||0||0||"
    assert "CheckAuthenResponse: response of %d characters" % len(good) in agent.stdout()


@pytest.mark.parametrize("setting,value", [
    ("a_part", "00" * 28),
    ("b_part", "not hex"),
    ("c_part", "0000"),
    ("response_marker", "|too short|"),
])
def test_broken_code_settings_fail_with_3002(run_agent, site, setting, value):
    agent = run_agent(3, site.agent_conf(**{setting: value}), site.secrets())
    assert agent.body("GenAuthenCode", headers=["Referer: https://10.0.0.1/"]) == "||3002||3002||"
    assert agent.body("CheckAuthenResponse", "00" * 32) == "||0||3002||"
    assert agent.body("GetAuthenState") == "||0||3001||"


def test_broken_challenge_key_fails_with_3002(run_agent, site):
    agent = run_agent(1, site.agent_conf(challenge_key="5b7d977-a577cee-814c2ae"), site.secrets())
    assert agent.body("GetServerAuth") == "||0||"
    assert agent.body("VerifyServerResponse", "0" * 64) == "||0||3002||"
    assert agent.body(PROBE) == CLOSED % 3002


def test_documented_defaults_open_both_handshakes(run_agent):
    site = BankSite.from_parts(DEFAULTS["challenge_key"], DEFAULTS["a_part"], DEFAULTS["b_part"],
                               DEFAULTS["c_part"], DEFAULTS["marker"])
    agent = run_agent(3, None, site.secrets())  # no agent.conf at all
    assert agent.body("VerifyServerResponse", challenge(agent, site)) == "||0||0||"
    assert agent.body("GenAuthenCode", headers=["Origin: https://www.bank.example"]) == "||0||0||"
    code = text_of(agent.body("GetAuthenCodeData"))
    assert agent.body("CheckAuthenResponse", site.answer_code(code, "www.bank.example"),
                      post=True) == "||0||0||"
    assert agent.body(PROBE) == "||0||"
