"""Frames at the pace of the partner's link, not of its round trip.

x11vnc sends one frame a request, and a client asks for the next frame only
once it has heard of the last: every frame then waits a round trip, so
anything that moves is shown at one frame a round trip, however much room
the link has. The proxy's process sits next to x11vnc, where a request costs
no round trip: it takes the partner's incremental requests over and asks
x11vnc itself, after each of the server's bytes, for as many frames beyond
the partner's own requests as the partner's round trip holds at 60 a second
(measured with WebSocket pings), and only while the partner's socket holds
no more than the link carries in a round trip plus a little. x11vnc then
sends the next frame as soon as the desktop has one and the link has room;
no queue of frames builds up in front of a slow link, nor in the browser of
a partner who draws slowly (it asks once per frame it reads), so the next
key's echo waits behind a round trip's frames at most.

libvncserver keeps one requested area a client and empties it when it sends
an update: requests that come while an update goes out ask for the next one,
and several that come together are one. A request is asked for the area of
the partner's last incremental request, so the frames follow the desktop's
size as the partner's own requests do. Requests for a picture whole wait
for the room too: a partner who asks for them and reads nothing fills no
memory here and keeps the server from nobody. A client that turned on
continuous updates (a server that has them) is left to them.

The room is the kernel's: the bytes the partner's socket has not yet had
acknowledged (SIOCOUTQ), against the link's rate (measured here) times its
shortest round trip (TCP_INFO), both of the partner's own connection. Where
a link's delay is not TCP's own (a relay along the way), that relay holds
the round trip's bytes, and the partner's socket the rest."""
import collections
import errno
import fcntl
import select
import socket
import ssl
import struct
import termios
import time

from websockify.websocket import WebSocketWantWriteError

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
# requests for pictures whole held while the link has no room, the latest
MOST_HELD = 16
# the frames asked for ahead of the partner: a round trip's at 60 a second,
# 20 at most (300 ms); the round trip measured once a second, the shortest
# of the last few taken
MOTION_HZ = 60
MOST_AHEAD = 20
PING_EVERY = 1.0
ROUND_TRIP_SAMPLES = 8
# the messages concerned
FRAMEBUFFER_UPDATE_REQUEST = 3
ENABLE_CONTINUOUS_UPDATES = 150

# struct tcp_info (Linux 4.6 and later): tcpi_bytes_acked,
# tcpi_notsent_bytes, tcpi_min_rtt (microseconds)
_BYTES_ACKED = struct.Struct('=Q')
_BYTES_ACKED_AT = 120
_NOTSENT_MIN_RTT = struct.Struct('=II')
_NOTSENT_AT = 144
_TCP_INFO_SIZE = 152


class FrameRequests:
    """Whether each of the partner's messages goes on at once, and the
    requests due on the partner's behalf once the link has room.

    The proxy asks at most `ahead` frames beyond those the partner asked
    for itself: the partner asks once per frame it reads, so a partner who
    draws slowly is sent no more than it takes (frames would otherwise
    queue in its browser, and the next key's echo behind them), and one far
    away still has the frames of a round trip on their way."""

    def __init__(self):
        self.area = None  # x, y, width, height of the last incremental request
        self.owed = False
        self.continuous = False
        self.whole = []  # requests for a picture whole, held for the room
        self.credit = 0  # the partner's requests not yet made, less those made ahead
        self.ahead = 0

    def passes(self, message):
        """Whether one whole message of the partner's goes on to the server
        as it comes; a request for frames waits for the room instead."""
        kind = message[0]
        if kind == ENABLE_CONTINUOUS_UPDATES:
            self.continuous = message[1] != 0
            return True
        if kind != FRAMEBUFFER_UPDATE_REQUEST:
            return True
        if not message[1]:
            # a partner who asks for pictures whole and reads none would
            # have the server's frames pile up here: they wait their turn,
            # the same area asked for once
            if message not in self.whole:
                self.whole.append(message)
            del self.whole[:-MOST_HELD]
        elif self.continuous:
            return True
        else:
            self.area = message[2:10]
            self.owed = True
            # requests that come together are one
            self.credit = min(self.credit + 1, 1)
        return False

    def server_sent(self):
        """The server sent something: perhaps the frame the last request
        asked for, so the next is owed."""
        if self.area is not None:
            self.owed = True

    def wanted(self):
        return bool(self.whole) or self._next_due()

    def requests(self):
        """The requests due, once the link has room."""
        due = b''.join(self.whole)
        self.whole = []
        if self._next_due():
            due += bytes([FRAMEBUFFER_UPDATE_REQUEST, 1]) + self.area
            self.owed = False
            self.credit -= 1
        return due

    def _next_due(self):
        return self.owed and self.area is not None and not self.continuous and self.credit > -self.ahead


class RoundTrip:
    """The partner's round trip, from WebSocket pings of the proxy's own
    (the page's drawing not included): how many frames of MOTION_HZ it
    holds."""

    def __init__(self):
        self.sent = collections.OrderedDict()  # payload: when
        self.samples = collections.deque(maxlen=ROUND_TRIP_SAMPLES)

    def ping(self):
        """The payload of the next ping."""
        now = time.monotonic()
        payload = b'%.6f' % now
        self.sent[payload] = now
        while len(self.sent) > ROUND_TRIP_SAMPLES:
            self.sent.popitem(last=False)
        return payload

    def pong(self, payload):
        # only an answer to a ping of ours counts
        sent = self.sent.pop(bytes(payload), None)
        if sent is not None:
            self.samples.append(time.monotonic() - sent)

    def frames(self):
        shortest = min(self.samples, default=0.0)
        return min(MOST_AHEAD, int(shortest * MOTION_HZ))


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
        self.rates = collections.deque()  # (when, bytes a second)
        self.mark = None  # (when, bytes acknowledged, bytes held) since which the connection held bytes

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
        RATE_MEMORY; 0 while not known."""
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
        while self.rates and self.rates[0][0] < now - RATE_MEMORY:
            self.rates.popleft()
        # each span was the link's own (it never ran dry): the middle one,
        # not a burst a router let through at once
        rates = sorted(r for _, r in self.rates)
        return rates[len(rates) // 2] if rates else 0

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


class _NeverWaiting:
    """The partner's TLS socket, made not to block: websockify's WebSocket
    takes a send or receive that would wait for EWOULDBLOCK, which TLS says
    in words of its own."""

    def __init__(self, sock):
        self._sock = sock
        sock.setblocking(False)

    def send(self, data):
        try:
            return self._sock.send(data)
        except (ssl.SSLWantWriteError, ssl.SSLWantReadError):
            raise BlockingIOError(errno.EWOULDBLOCK, 'the partner takes nothing now') from None

    def recv(self, size):
        try:
            return self._sock.recv(size)
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
            raise BlockingIOError(errno.EWOULDBLOCK, 'nothing from the partner now') from None

    def __getattr__(self, name):
        return getattr(self._sock, name)


def proxy(handler, target, requests):
    """websockify's loop between the partner's WebSocket and the server, with
    the requests made on the partner's behalf where the room allows. A
    partner who reads nothing never holds up this loop: the server's bytes
    are read as they come, so x11vnc, which serves every partner from one
    thread, never waits to write them."""
    room = LinkRoom(handler.request.socket)
    if isinstance(handler.request.socket, ssl.SSLSocket):
        handler.request.socket = _NeverWaiting(handler.request.socket)
    to_partner = []  # the server's bytes, not yet given to the WebSocket
    partner_pending = False  # the WebSocket holds frames it could not send
    ping_pending = False  # or the ping
    to_server = []  # whole messages; the first may be partly sent
    rlist = [handler.request, target]
    # the pings that measure the round trip keep the connection alive too
    round_trip = RoundTrip()
    handler.request.handle_pong = round_trip.pong
    ping_every = min(PING_EVERY, handler.server.heartbeat or PING_EVERY)
    next_ping = time.monotonic()
    ping_payload = None
    while True:
        requests.ahead = round_trip.frames()
        wait = 1.0
        if requests.wanted():
            # the server's bytes the proxy has not yet given the kernel
            queued = (sum(map(len, to_partner)) + sum(map(len, getattr(handler, 'send_parts', []))) +
                      len(getattr(handler.request, '_send_buffer', b'')))
            wait = room.wait(queued)
            if wait is None:
                to_server.append(requests.requests())
                wait = 1.0
        # a ping goes between whole frames of the WebSocket's
        if time.monotonic() >= next_ping and not partner_pending and not ping_pending:
            next_ping = time.monotonic() + ping_every
            ping_payload = round_trip.ping()
            ping_pending = _ping(handler, ping_payload)
        wait = min(wait, max(0.0, next_ping - time.monotonic()))
        wlist = []
        if to_server:
            wlist.append(target)
        if to_partner or partner_pending or ping_pending:
            wlist.append(handler.request)
        try:
            ins, outs, _ = select.select(rlist, wlist, [], wait)
        except OSError as error:
            if error.errno == errno.EINTR:
                continue
            raise

        if handler.request in outs:
            if ping_pending:
                ping_pending = _ping(handler, ping_payload)
            if not ping_pending:
                partner_pending = handler.send_frames(to_partner)
                to_partner = []

        if handler.request in ins:
            bufs, closed = handler.recv_frames()
            to_server.extend(bufs)
            if closed:
                _flush(target, to_server)
                raise handler.CClose(closed['code'], closed['reason'])

        if target in outs:
            message = to_server.pop(0)
            sent = target.send(message)
            if sent < len(message):
                to_server.insert(0, message[sent:])

        if target in ins:
            data = target.recv(handler.buffer_size)
            if not data:
                while to_partner or partner_pending:
                    partner_pending = handler.send_frames(to_partner)
                    to_partner = []
                raise handler.CClose(1000, 'Target closed')
            to_partner.append(data)
            requests.server_sent()


def _ping(handler, payload):
    """Whether the ping is still to be sent whole."""
    try:
        handler.send_ping(payload)
    except WebSocketWantWriteError:
        return True
    return False


def _flush(target, to_server):
    """What the partner sent before it closed still reaches the server."""
    for message in to_server:
        target.sendall(message)
