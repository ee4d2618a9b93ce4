"""The proxy's loop between the partner's WebSocket and the VNC server, in
place of websockify's: the partner's frames asked for on its behalf
(veskor_share_frames) where its connection has room (veskor_share_room),
and nothing the partner does or leaves undone makes it wait."""
import errno
import select
import ssl
import time

from websockify.websocket import WebSocketWantWriteError

from veskor_share_frames import RoundTrip
from veskor_share_room import LinkRoom

# the pings that measure the partner's round trip, and keep its connection
# alive
PING_EVERY = 1.0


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
        requests.round_trip = round_trip.shortest()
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
            requests.server_sent(len(data))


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
