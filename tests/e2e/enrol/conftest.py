"""The card method tests' fixtures (bank-like token, bank site, agents with their gate open), taken
from their folder by path."""
import importlib.util
from pathlib import Path

_spec = importlib.util.spec_from_file_location(
    "token_agent_conftest", Path(__file__).resolve().parent.parent / "token_agent" / "conftest.py")
_module = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_module)

token = _module.token
site = _module.site
agent_for = _module.agent_for
