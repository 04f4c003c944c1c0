"""Fixtures of the card method tests: the token, the bank site, agents with their gate open, and an
Xvfb desktop for the PIN dialog."""
import importlib.util
from pathlib import Path

import pytest

from bank_site import BankSite
from token_agent_support import BankToken, open_gate, start_agent

HERE = Path(__file__).resolve().parent


@pytest.fixture(scope="session")
def token(tmp_path_factory):
    return BankToken(tmp_path_factory.mktemp("bank-token"))


@pytest.fixture(scope="session")
def site():
    return BankSite()


@pytest.fixture
def agent_for(token, site):
    started = []

    def start(variant, **kw):
        agent = start_agent(token, site, variant, **kw)
        started.append(agent)
        open_gate(agent, site)
        return agent

    yield start
    for agent in started:
        agent.close()


@pytest.fixture(scope="module")
def desktop():
    # The card tests' Xvfb desktop, loaded by path: its folder's conftest is not ours.
    spec = importlib.util.spec_from_file_location("card_desktop", HERE.parent / "card" / "desktop.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    d = module.Desktop()
    yield d
    d.close()
