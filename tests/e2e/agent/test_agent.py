"""The agent end to end: the real binary, real TLS clients, the wire format byte for byte."""
import os
import re
import signal
import socket
import ssl
import subprocess
import time

import pytest

from brisel3_agent import BIN, Agent, free_port, read_all, reply_for


@pytest.fixture(scope="module")
def config_dir(tmp_path_factory):
    # One key for the module: it is made at the first start and reused by every later one.
    return str(tmp_path_factory.mktemp("config"))


@pytest.fixture
def agent(config_dir, request):
    variant = getattr(request, "param", 1)
    with Agent(variant=variant, config_dir=config_dir) as a:
        yield a


def test_get_and_post_replies_byte_for_byte(agent):
    reply = agent.call("SetCodePage", "950", post=True)
    assert reply == reply_for(b"||0||0||")
    get = agent.send_raw(b"GET /?ExecMethod=GetDLLVersion&P1=x&P2=y HTTP/1.1\r\nHost: localhost\r\n\r\n")
    assert get == reply_for(b"||0||4.2.3.25||")
    # curl, as another real client, sees the same head and body.
    out = subprocess.run(["curl", "-sk", "-i", "https://localhost:%d/?ExecMethod=GetErrorCode&" % agent.port],
                         capture_output=True, check=True).stdout
    assert out == reply_for(b"||0||0||")


def test_gate_refuses_unknown_and_gated_names_before_handshake(agent):
    assert agent.body("GetErrorCode") == "||0||0||"
    assert agent.body("NoSuchMethod", "x") == "||0||3001||"
    assert agent.body("GetErrorCode") == "||0||3001||"
    assert agent.body("GetErrorMsg") == "||0||Not yet authenticate||"
    # Open methods are served all the same.
    assert agent.body("GetMacAddress") == "||0||"


@pytest.mark.parametrize("agent", [4], indirect=True)
def test_unknown_method_without_gate(agent):
    assert agent.body("NoSuchMethod", "x") == "||0||"
    assert agent.body("getosname") == "||0||"
    os_name = agent.body("GetOSName")
    assert os_name.startswith("||0||") and os_name.endswith("||") and len(os_name) > 7
    assert agent.body("GetUserHomePath") == "||0||%s||" % agent.env["HOME"]


@pytest.mark.parametrize("lang,msg", [
    ("en_US.UTF-8", "Not yet authenticate"),
    ("zh_CN.UTF-8", "尚未认证"),
    ("zh_TW.UTF-8", "尚未認證"),
    ("en_GB.UTF-8", "尚未認證"),
])
def test_language_from_locale(config_dir, lang, msg):
    with Agent(variant=1, config_dir=config_dir, env={"LANG": lang}) as a:
        a.body("SetTokenType", "1")
        assert a.body("GetErrorMsg") == "||0||%s||" % msg


def test_second_client_served_after_first_is_closed(agent):
    first = agent.connect()  # handshake done, request never sent: the agent waits on it
    started = time.monotonic()
    reply = agent.call("GetErrorCode")
    waited = time.monotonic() - started
    assert reply == reply_for(b"||0||0||")
    # The second was answered only once the first had been dropped after its 0.2 s read time-out,
    # and the first got no reply at all.
    assert waited >= 0.1, waited
    first.settimeout(5)
    assert read_all(first) == b""
    first.close()


def test_silent_client_dropped_after_timeout_and_next_served(agent):
    with socket.create_connection(("127.0.0.1", agent.port)) as s:
        s.settimeout(5)
        started = time.monotonic()
        assert s.recv(100) == b""  # closed by the agent without a handshake
        assert time.monotonic() - started < 2
    assert agent.body("GetErrorCode") == "||0||0||"
    deadline = time.monotonic() + 5
    while "error\n" not in agent.stdout() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert "error\n" in agent.stdout()


@pytest.mark.parametrize("payload", [
    b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n",  # no method
    b"GET /?ExecMethod=GetErrorCode& HTTP/1.1\r\nX: \xff\xfe\r\n\r\n",  # not UTF-8
    bytes(range(256)) * 8,  # binary garbage inside TLS
], ids=["no-method", "not-utf8", "binary"])
def test_bad_requests_closed_without_reply(agent, payload):
    assert agent.send_raw(payload) == b""
    assert agent.body("GetErrorCode") == "||0||0||"


def test_oversized_request_dropped(agent):
    big = b"POST / HTTP/1.1\r\n\r\nExecMethod=GetErrorCode&P1=" + b"A" * (16384 * 70)
    with agent.connect() as s:
        # TLS records of exactly 16384 bytes keep the agent reading until the limit.
        try:
            for i in range(0, len(big), 16384):
                s.sendall(big[i:i + 16384])
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        assert read_all(s) == b""
    assert agent.body("GetErrorCode") == "||0||0||"


def test_plain_text_and_broken_handshakes_do_not_stall(agent):
    with socket.create_connection(("127.0.0.1", agent.port)) as s:
        s.sendall(b"GET /?ExecMethod=GetErrorCode& HTTP/1.1\r\n\r\n")
        s.settimeout(5)
        assert b"200 OK" not in s.recv(100)  # at most a TLS alert, never a reply
    with socket.create_connection(("127.0.0.1", agent.port)) as s:
        # A ClientHello cut in the middle.
        s.sendall(bytes.fromhex("160301020001"))
    for junk in (b"\x00" * 10, os.urandom(3000)):
        with socket.create_connection(("127.0.0.1", agent.port)) as s:
            s.sendall(junk)
    assert agent.body("GetErrorCode") == "||0||0||"
    assert agent.proc.poll() is None


def test_certificate_fields(agent):
    pem = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % agent.port, "-servername", "localhost"],
                         input=b"", capture_output=True, timeout=20).stdout
    cert = pem[pem.index(b"-----BEGIN CERTIFICATE-----"):pem.index(b"-----END CERTIFICATE-----") + 25]
    text = subprocess.run(["openssl", "x509", "-noout", "-text", "-nameopt", "RFC2253,show_type"], input=cert,
                          capture_output=True, check=True).stdout.decode()
    assert "Serial Number: 78187493520 (0x1234567890)" in text
    assert "Signature Algorithm: sha256WithRSAEncryption" in text
    assert "Issuer: PRINTABLESTRING:CN=localhost" in text or "Issuer: CN=PRINTABLESTRING:localhost" in text
    assert "Not Before: Apr 20 10:49:00 2017 GMT" in text and "Not After : Apr 20 10:49:00 2038 GMT" in text
    assert "Public-Key: (2048 bit)" in text and "Exponent: 65537" in text
    ski = re.search(r"Subject Key Identifier: ?\n\s+([0-9A-F:]+)", text).group(1)
    assert re.search(r"Authority Key Identifier: ?\n\s+keyid:" + ski + r"\s", text), text
    assert re.search(r"keyid:[0-9A-F:]+\s+DirName:/?CN ?= ?localhost\s+serial:12:34:56:78:90", text), text
    assert "X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment" in text
    assert ("X509v3 Extended Key Usage: critical\n"
            "                TLS Web Server Authentication, TLS Web Client Authentication") in text
    assert "DNS:localhost" in text
    # Both time fields are UTCTime, and the key file is private.
    asn1 = subprocess.run(["openssl", "asn1parse"], input=cert, capture_output=True, check=True).stdout.decode()
    assert asn1.count("UTCTIME") == 2 and "PRINTABLESTRING   :localhost" in asn1
    for name in ("key.pem", "cert.pem"):
        assert os.stat(os.path.join(agent.config_dir, name)).st_mode & 0o777 == 0o600
    assert os.stat(agent.config_dir).st_mode & 0o777 == 0o700
    assert b"PRIVATE KEY" not in subprocess.run(["grep", "-r", "PRIVATE KEY", os.path.dirname(BIN)],
                                                capture_output=True).stdout


def test_listens_on_loopback_only(agent):
    assert listeners(agent.port) == ["0100007F:%04X" % agent.port]
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.2", agent.port), timeout=2)


def wait_for(predicate, timeout=10):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def listeners(port):
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return [r[1] for r in rows if r[3] == "0A" and int(r[1].split(":")[1], 16) == port]


def test_port_in_use_moves_up_and_restart_listens_there(config_dir):
    port = free_port()
    with socket.socket() as blocker:
        blocker.bind(("127.0.0.1", port))
        blocker.listen(1)
        a = Agent(variant=4, port=port, config_dir=config_dir)
        try:
            a.start(wait=False)
            assert wait_for(lambda: "can't bind port: Address already in use" in a.stderr()), a.stderr()
            assert listeners(port + 1) == []
            a.proc.send_signal(signal.SIGHUP)  # the tray's "Restart listener"
            a.wait_listening(port + 1)
            a.port = port + 1
            assert a.body("GetErrorCode") == "||0||0||"
        finally:
            a.close()


def test_restart_closes_old_listener_first(agent):
    for _ in range(3):
        agent.proc.send_signal(signal.SIGHUP)
        time.sleep(0.2)
        assert agent.body("GetErrorCode") == "||0||0||"
    assert len(listeners(agent.port)) == 1


def test_usage_without_two_arguments():
    for args in ([], ["8443"]):
        r = subprocess.run([BIN] + args, capture_output=True, timeout=10)
        assert r.returncode == 2
        assert b"usage: brisel3 PORT VARIANT" in r.stderr
