"""Whole requests: a body that arrives after its head, in TLS records of its own, is read up to its
Content-Length, as real clients send it (Python's http.client, curl; Chromium in tests/e2e/browser)."""
import http.client
import os
import socket
import subprocess
import time

import pytest

from brisel3_agent import Agent, client_context, read_all, reply_for

# Near the 1 MiB limit, with room for the head.
SIZES = [10, 760, 16383, 16385, 100_000, (1 << 20) - 4096]


@pytest.fixture(scope="module")
def agent(tmp_path_factory):
    with Agent(variant=4, config_dir=str(tmp_path_factory.mktemp("config"))) as a:
        yield a


def padded(size, tail="ExecMethod=SetCodePage&P1=950"):
    """A text of `size` bytes whose method stands at its very end: only a whole read finds it."""
    return ("pad=" + "a" * (size - len(tail) - 5) + "&" + tail).encode()


def http_client(agent, method, url, body=None, headers=None):
    conn = http.client.HTTPSConnection("localhost", agent.port, context=client_context(), timeout=20)
    try:
        conn.request(method, url, body=body, headers=headers or {})
        reply = conn.getresponse()
        return reply.status, reply.read()
    finally:
        conn.close()


@pytest.mark.parametrize("size", SIZES)
def test_http_client_post_sends_body_after_head(agent, size):
    # http.client writes the head and then the body: two writes, so two sets of TLS records.
    status, body = http_client(agent, "POST", "/", padded(size), {"Content-Type": "text/plain"})
    assert (status, body) == (200, b"||0||0||")


@pytest.mark.parametrize("size", [10, 5000, 100_000, (1 << 20) - 4096])
def test_http_client_get(agent, size):
    # The method in a long query: the head alone fills many records.
    query = padded(size, "ExecMethod=GetDLLVersion&").decode()
    assert http_client(agent, "GET", "/?" + query) == (200, b"||0||4.2.3.25||")
    # A GET may carry a body too; its Content-Length counts as for a POST.
    assert http_client(agent, "GET", "/", padded(size)) == (200, b"||0||0||")


@pytest.mark.parametrize("size", [100_000, (1 << 20) - 4096])
def test_curl_data_binary(agent, tmp_path, size):
    data = tmp_path / "body"
    data.write_bytes(padded(size))
    out = subprocess.run(["curl", "-sk", "-i", "https://localhost:%d/" % agent.port, "-H", "Content-Type: text/plain",
                          "--data-binary", "@%s" % data], capture_output=True, timeout=60, check=True).stdout
    assert out == reply_for(b"||0||0||")


def test_body_split_into_small_writes(agent):
    body = padded(3000)
    head = b"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: %d\r\n\r\n" % len(body)
    with agent.connect() as s:
        s.sendall(head)
        for i in range(0, len(body), 700):
            time.sleep(0.02)
            s.sendall(body[i:i + 700])
        assert read_all(s) == reply_for(b"||0||0||")


def test_client_announcing_more_than_it_sends_gets_no_reply(agent):
    body = b"ExecMethod=GetErrorCode&"
    with agent.connect() as s:
        s.sendall(b"POST / HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % (len(body) + 100) + body)
        started = time.monotonic()
        assert read_all(s) == b""
        assert time.monotonic() - started < 8  # closed after the read time-out, not held
    assert agent.body("GetErrorCode") == "||0||0||"


def test_announced_body_over_the_limit_dropped_at_once(agent):
    with agent.connect() as s:
        s.sendall(b"POST / HTTP/1.1\r\nContent-Length: %d\r\n\r\nExecMethod=GetErrorCode&" % (1 << 20))
        assert read_all(s) == b""
    assert agent.body("GetErrorCode") == "||0||0||"
