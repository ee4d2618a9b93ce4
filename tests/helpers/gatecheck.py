#!/usr/bin/python3
"""gatecheck.py GATE_DIR LIST ADDRESS: asks the proxy's gate (the module in
GATE_DIR, as websockify loads it with --auth-source LIST) about a WebSocket
from ADDRESS, and prints "in" or "refused", then the address the gate told
the launcher's named pipe beside LIST of ("-" when none)."""
import os
import sys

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
    pipe = os.path.join(os.path.dirname(listing), veskor_share_gate.HANDLERS)
    os.mkfifo(pipe)
    reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
    verdict = Handler(address).ask(veskor_share_gate.TurnedAway(listing))
    try:
        told = os.read(reader, 4096).decode().split()
    except BlockingIOError:
        told = []
    print(verdict, told[1] if len(told) == 2 else "-")


if __name__ == "__main__":
    main()
