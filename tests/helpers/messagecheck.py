#!/usr/bin/python3
"""messagecheck.py [--round-trip=MS] [--watching] HEX...: feeds each HEX (a
piece of the partner's bytes, as they may come) to the proxy's cutter of
whole messages, in turn, and prints one line each: the hexadecimal bytes
passed on to the server ("-" for none), or "refused" (and stops) where the
connection would end. With --watching, the partner may not act. A piece "<HEX" is the
server's bytes, followed to its verdict on the password and to the frames it
begins: its line is "right" or "wrong" when the verdict came with it, "-"
otherwise. Each piece comes a second after the last; the partner's round
trip is nothing unless --round-trip=MS says."""
import os
import sys

sys.path.insert(0, os.environ["GATE_DIR"])
import veskor_share_frames  # noqa: E402
import veskor_share_messages  # noqa: E402
import veskor_share_server  # noqa: E402


def main():
    pieces = sys.argv[1:]
    # each piece comes a second after the last
    clock = [0.0]
    requests = veskor_share_frames.FrameRequests(lambda: clock[0])
    if pieces and pieces[0].startswith("--round-trip="):
        requests.round_trip = int(pieces.pop(0)[len("--round-trip="):]) / 1000
    watching = pieces[:1] == ["--watching"]
    stream = veskor_share_messages.ClientStream()

    def asks():
        return " asks " + requests.requests().hex() if requests.wanted() else ""

    verdicts = []
    server = veskor_share_server.ServerStream(stream, lambda right: verdicts.append("right" if right else "wrong"),
                                              requests.frame_began, requests.lost)
    for piece in pieces[1:] if watching else pieces:
        clock[0] += 1.0
        if piece.startswith("<"):
            data = bytes.fromhex(piece[1:])
            server.feed(data)
            requests.server_sent(len(data))
            print((" ".join(verdicts) or "-") + asks())
            verdicts.clear()
            continue
        try:
            passed = veskor_share_messages.passed_on(stream, bytes.fromhex(piece), lambda: not watching, requests)
        except veskor_share_messages.Refused:
            print("refused")
            return 0
        print((passed.hex() or "-") + asks())
    return 0


if __name__ == "__main__":
    sys.exit(main())
