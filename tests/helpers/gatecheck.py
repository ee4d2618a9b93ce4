#!/usr/bin/python3
"""gatecheck.py GATE_DIR LIST ADDRESS [LATER]: asks the proxy's gate (the module
in GATE_DIR, as websockify loads it with --auth-source LIST) about a WebSocket
from ADDRESS, and prints "in" or "refused", then the address the gate told
the launcher's named pipe beside LIST of ("-" when none). With LATER, plays
the launcher that, once told, replaces LIST with LATER's lines (";" between
them)."""
import os
import select
import sys
import threading

sys.path.insert(0, sys.argv[1])
import veskor_share_gate  # noqa: E402


class Handler:
    """The request handler websockify calls the plugin from."""

    def __init__(self, address):
        self.client_address = (address, 50000)

    def ask(self, gate):
        try:
            gate.authenticate({}, "localhost", 0)
        except veskor_share_gate.AuthenticationError:
            return "refused"
        return "in"


def main():
    listing, address = sys.argv[2], sys.argv[3]
    later = sys.argv[4] if len(sys.argv) > 4 else None
    pipe = os.path.join(os.path.dirname(listing), veskor_share_gate.HANDLERS)
    os.mkfifo(pipe)
    reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
    told = []

    def launcher():
        if not select.select([reader], [], [], 10)[0]:
            return
        told.extend(os.read(reader, 4096).decode().split())
        if later is not None:
            with open(listing + ".new", "w", encoding="ascii") as replaced:
                replaced.write("".join(line + "\n" for line in later.split(";") if line))
            os.rename(listing + ".new", listing)

    listening = threading.Thread(target=launcher)
    listening.start()
    verdict = Handler(address).ask(veskor_share_gate.TurnedAway(listing))
    listening.join()
    print(verdict, told[1] if len(told) == 2 else "-")


if __name__ == "__main__":
    main()
