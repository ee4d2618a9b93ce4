"""Whether the partner's connection has room for another frame, from what
the kernel says of it (SIOCOUTQ, TCP_INFO)."""
import collections
import fcntl
import socket
import struct
import termios
import time

# x11vnc has the next frame within its poll (20 ms) of being asked: the link
# is given that long of its own rate beyond the round trip, so that it never
# waits for the desktop, and a few packets more while its rate is not known
LEAD = 0.02
FLOOR = 4 * 1024
# the link's rate: measured over this long at least, the middle of the
# last RATE_MEMORY seconds' taken
RATE_SAMPLE = 0.1
RATE_MEMORY = 2.0
# how often the room is looked at while x11vnc waits for it
SOONEST_LOOK = 0.001
LATEST_LOOK = 0.02

# struct tcp_info (Linux 4.6 and later): tcpi_bytes_acked,
# tcpi_notsent_bytes, tcpi_min_rtt (microseconds)
_BYTES_ACKED = struct.Struct('=Q')
_BYTES_ACKED_AT = 120
_NOTSENT_MIN_RTT = struct.Struct('=II')
_NOTSENT_AT = 144
_TCP_INFO_SIZE = 152


class LinkRoom:
    """Whether the partner's connection has room for another frame: what it
    holds (unsent, or sent and not yet acknowledged) within what the link
    carries in its round trip and LEAD, and what it could not even send yet
    (a partner who reads slowly, a link not yet open) within LEAD's worth.

    The link's rate is measured here, from the bytes the partner
    acknowledged while the connection never ran dry: a rate measured while
    the desktop had little to send, or over a burst a router let through at
    once, says nothing of the link."""

    def __init__(self, sock):
        self.sock = sock
        self.rates = collections.deque()  # (when, bytes a second) over spans never dry
        self.paced = collections.deque()  # (when, bytes a second) over any span
        self.mark = None  # (when, bytes acknowledged, bytes held) since which the connection held bytes
        self.paced_mark = None  # (when, bytes acknowledged)

    def wait(self, queued):
        """None if there is room with `queued` bytes more than the kernel
        holds; otherwise, how long until there may be."""
        held = self._held()
        acked, min_rtt, notsent = self._measured()
        rate = self._rate(time.monotonic(), acked, held)
        held += queued
        notsent += queued
        budget = FLOOR + int(rate * (min_rtt + LEAD))
        lead = FLOOR + int(rate * LEAD)
        if held <= budget and notsent <= lead:
            return None
        if rate <= 0:
            return SOONEST_LOOK * 5
        return min(LATEST_LOOK, max(SOONEST_LOOK, max(held - budget, notsent - lead) / rate))

    def _rate(self, now, acked, held):
        """Bytes a second, the middle of those measured in the last
        RATE_MEMORY; 0 while not known.

        A span in which the connection never ran dry measures the link. One
        in which it did measures what the partner took, less than the link
        carries: frames smaller than a round trip's bytes would otherwise
        never let the link be measured, and be sent one a round trip. Room
        for what the partner takes lets more be sent, so what it takes grows
        up to what the desktop makes or the link carries, whichever is less."""
        if self.mark is not None:
            since, acked_then, held_then = self.mark
            delivered = acked - acked_then
            if delivered >= held_then:
                # it ran dry meanwhile: no measure of the link
                self.mark = None
            elif now - since >= RATE_SAMPLE:
                self.rates.append((now, delivered / (now - since)))
                self.mark = None
        if self.mark is None and held > 0:
            self.mark = (now, acked, held)
        if self.paced_mark is None:
            self.paced_mark = (now, acked)
        elif now - self.paced_mark[0] >= RATE_SAMPLE:
            self.paced.append((now, (acked - self.paced_mark[1]) / (now - self.paced_mark[0])))
            self.paced_mark = (now, acked)
        for samples in (self.rates, self.paced):
            while samples and samples[0][0] < now - RATE_MEMORY:
                samples.popleft()
        # the middle ones, not a burst a router let through at once
        return max(_middle(self.rates), _middle(self.paced))

    def _held(self):
        try:
            out = fcntl.ioctl(self.sock.fileno(), termios.TIOCOUTQ, b'\0\0\0\0')
        except OSError:
            return 0
        return struct.unpack('=i', out)[0]

    def _measured(self):
        """The bytes acknowledged, the shortest round trip, the bytes not
        yet sent; zeros where the connection tells none (not TCP)."""
        try:
            info = self.sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, _TCP_INFO_SIZE)
        except OSError:
            return 0, 0.0, 0
        if len(info) < _TCP_INFO_SIZE:
            return 0, 0.0, 0
        acked = _BYTES_ACKED.unpack_from(info, _BYTES_ACKED_AT)[0]
        notsent, min_rtt = _NOTSENT_MIN_RTT.unpack_from(info, _NOTSENT_AT)
        return acked, min_rtt / 1e6, notsent


def _middle(samples):
    rates = sorted(r for _, r in samples)
    return rates[len(rates) // 2] if rates else 0
