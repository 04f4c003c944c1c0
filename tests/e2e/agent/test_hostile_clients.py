"""Clients that misbehave, as a hostile local program or an aborting browser does: none may end the
agent or hold it, and the next client is served."""
import concurrent.futures
import socket
import ssl
import struct
import threading
import time

import pytest

from brisel3_agent import Agent, client_context

# The connection deadline (handshake and request) the agent keeps, and a margin for a busy machine.
DEADLINE = 5
MARGIN = 5


@pytest.fixture(scope="module")
def config_dir(tmp_path_factory):
    return str(tmp_path_factory.mktemp("config"))


@pytest.fixture
def agent(config_dir):
    with Agent(variant=4, config_dir=config_dir) as a:
        yield a


def reset(sock):
    """Closes with a TCP RST instead of a FIN."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


@pytest.mark.parametrize("when", ["after-handshake", "mid-request", "after-request", "mid-reply"])
def test_reset_connection_does_not_end_the_agent(agent, when):
    for _ in range(5):
        tls = agent.connect()
        if when == "mid-request":
            tls.sendall(b"POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nExecMethod=GetErrorCode&")
        elif when == "after-request":
            tls.sendall(b"GET /?ExecMethod=GetDLLVersion& HTTP/1.1\r\n\r\n")
        elif when == "mid-reply":
            tls.sendall(b"GET /?ExecMethod=GetDLLVersion& HTTP/1.1\r\n\r\n")
            tls.recv(10)
        reset(tls)
        time.sleep(0.1)
    assert agent.proc.poll() is None, agent.stderr()
    assert agent.body("GetErrorCode") == "||0||0||"


def client_hello():
    """The first flight of a real TLS client, as bytes."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = client_context().wrap_bio(incoming, outgoing, server_hostname="localhost")
    with pytest.raises(ssl.SSLWantReadError):
        tls.do_handshake()
    return outgoing.read()


def trickle(sock, data, stop, gap=0.1):
    """Sends one byte at a time, each just before the agent's 0.2 s read time-out."""
    try:
        for b in data:
            if stop.is_set():
                return
            sock.sendall(bytes([b]))
            time.sleep(gap)
    except OSError:
        pass


@pytest.mark.parametrize("phase", ["handshake", "body"])
def test_byte_at_a_time_client_is_cut_off_at_the_deadline(agent, phase):
    stop = threading.Event()
    if phase == "handshake":
        slow = socket.create_connection(("127.0.0.1", agent.port))
        data = client_hello()
    else:
        slow = agent.connect()
        body = b"ExecMethod=GetErrorCode&P1=" + b"x" * 2000
        slow.sendall(b"POST / HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body))
        data = body
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        sender = pool.submit(trickle, slow, data, stop)
        try:
            time.sleep(0.5)
            # A page that calls meanwhile waits for the slow client's deadline, no longer.
            started = time.monotonic()
            assert agent.body("GetErrorCode") == "||0||0||"
            assert time.monotonic() - started < DEADLINE + MARGIN
            # The slow client was closed without a reply.
            slow.settimeout(MARGIN)
            try:
                assert slow.recv(100) == b""
            except (ConnectionResetError, ssl.SSLError):
                pass
        finally:
            stop.set()
            sender.result()
            slow.close()
    assert agent.proc.poll() is None
