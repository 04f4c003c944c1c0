"""Chromium's fetch() POST of a text longer than a few hundred bytes: the head and the body come in
separate TLS records, and the agent answers only once it has read the whole body."""
from brisel3_agent import Agent
from chromium_page import dump_dom

# 760 and 800 bytes are just past where the body stops riding in the head's record.
SIZES = [10, 500, 760, 800, 5000, 100_000, 500_000, (1 << 20) - 8192]


def test_fetch_post_and_get_of_every_size(tmp_path, page_server):
    with Agent(variant=4) as agent:
        url = "http://localhost:%d/sizes.html?port=%d&sizes=%s" % (page_server, agent.port, ",".join(map(str, SIZES)))
        dom = dump_dom(url, agent, tmp_path, budget_ms=60000)
    assert "<title>done</title>" in dom, dom
    for size in SIZES:
        assert "POST %d 200 ||0||0||" % size in dom, dom[-2000:]
        assert "GET %d 200 ||0||4.2.3.25||" % size in dom, dom[-2000:]
