"""Fixtures shared by the browser tests."""
import functools
import http.server
import os
import threading

import pytest

from brisel3_agent import free_port


@pytest.fixture
def page_server():
    """Serves this folder's pages on a loopback port; yields the port."""
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=os.path.dirname(__file__))
    handler.log_message = lambda *a: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", free_port()), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server.server_address[1]
    server.shutdown()
