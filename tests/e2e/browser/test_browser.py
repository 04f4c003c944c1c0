"""A page in Chromium calls the agent with fetch(), as the bank's pages do."""
from brisel3_agent import Agent
from chromium_page import dump_dom


def test_page_reads_replies_through_cors(tmp_path, page_server):
    with Agent(variant=4) as agent:
        url = "http://localhost:%d/page.html?port=%d" % (page_server, agent.port)
        dom = dump_dom(url, agent, tmp_path)
    assert "<title>done</title>" in dom, dom
    assert "GET 200 ||0||4.2.3.25||" in dom
    assert "POST 200 ||0||0||" in dom
    assert "MSG ||0||成功||" in dom
