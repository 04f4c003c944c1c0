#!/usr/bin/python3
"""Pictures of the card message box and the reader picker for the README, taken from the real agent
under Xvfb with a window manager (so the title bars show). Run from a build with pcscd running:
    BRISEL3_BIN=build/agent/brisel3 BRISEL3_RESOURCE_DIR=build/lib/brisel3 \
    PYTHONPATH=tests/e2e/lib:tests/fixtures/virtual_bankcard:tests/e2e/card tests/e2e/card/screenshots.py docs
"""
import concurrent.futures
import os
import subprocess
import sys
import time

from brisel3_agent import Agent
from desktop import Desktop
from pcsc_wait import wait_card
from virtual_bankcard import VirtualBankCard


def shoot(desktop, window, path):
    time.sleep(0.5)  # let the window manager draw the frame
    subprocess.run(["import", "-display", desktop.display, "-frame", "-window", window, path], check=True)


def main(out_dir):
    desktop = Desktop()
    wm = subprocess.Popen(["jwm", "-display", desktop.display], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    card = VirtualBankCard().insert()
    wait_card("Virtual PCD 00 00", True)
    agent = Agent(variant=4, env=dict(desktop.env(), LANG="en_US.UTF-8")).start()
    pool = concurrent.futures.ThreadPoolExecutor(1)
    try:
        reply = pool.submit(agent.body, "ICCardInsertCheck", "30", post=True)
        box = desktop.wait_window("Secuity Warning")
        shoot(desktop, box, os.path.join(out_dir, "card_message_box.png"))
        desktop.keys(box, "Escape")
        reply.result(10)
        reply = pool.submit(agent.body, "ConnectCard", post=True)
        picker = desktop.wait_window("Please Select Card Reader")
        desktop.keys(picker, "Down")
        shoot(desktop, picker, os.path.join(out_dir, "reader_picker.png"))
        desktop.keys(picker, "Escape")
        reply.result(10)
    finally:
        agent.close()
        card.remove()
        wm.terminate()
        desktop.close()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "docs")
