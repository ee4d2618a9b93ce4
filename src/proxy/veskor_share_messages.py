"""Whole messages only, from the partner to the VNC server.

x11vnc serves every partner from one thread, and reads a client's message to
its end before it serves anyone else, for up to its timeout: a connection
that sends half a message and holds it would stop every other partner's
login and picture for that long. So the proxy's process for a connection
passes the partner's bytes on only in whole messages of the protocol (the
handshake's steps, then the client's messages), and a partner who leaves a
message unfinished for STALL_LIMIT seconds, sending nothing more, is ended
there: its process ends, which closes both of its connections. A message of
a kind the server does not know, or too long for it, ends the connection too,
as the server itself would.

The server's side is followed as it passes (veskor_share_server): each
connection's verdict on its password is told to the launcher, and each frame
the server begins to the requests made for the partner. The server's bytes
pass as they come.

The partner's keys, pointer and pastes are passed on only while the partner
may act: the launcher keeps a file "acting-PID" beside the gate's list for
each of the proxy's processes whose partner may act, and removes it the
moment that partner may no longer; each such message is looked at against it
as it comes, so nothing of a partner who only watches reaches the server."""
import os
import signal
import struct

from websockify import websocketproxy

import veskor_share_frames
import veskor_share_loop
import veskor_share_server
from veskor_share_server import SECURITY_NONE, SECURITY_VNC, VNC_RESPONSE

# how long a partner may leave a message unfinished without sending more
STALL_LIMIT = 5.0
# the longest text a client may send (the server refuses longer ones)
LONGEST_TEXT = 1 << 20

SET_PIXEL_FORMAT = 0
# the partner's input: keys, pointer, pastes, the QEMU key event
INPUT = {4, 5, 6, 255}


class Refused(Exception):
    """The partner sent what no server here takes."""


def _fixed(size):
    return lambda head: size


def _encodings(head):
    return None if len(head) < 4 else 4 + 4 * struct.unpack('>H', head[2:4])[0]


def _text(head):
    # a negative length is the extended clipboard's; its size is the same
    if len(head) < 8:
        return None
    length = abs(struct.unpack('>i', head[4:8])[0])
    if length > LONGEST_TEXT:
        raise Refused('text too long')
    return 8 + length


def _fence(head):
    return None if len(head) < 9 else 9 + head[8]


def _desktop_size(head):
    return None if len(head) < 8 else 8 + 16 * head[6]


def _chat(head):
    # the three largest lengths open, close and end the chat: no text
    if len(head) < 8:
        return None
    length = struct.unpack('>I', head[4:8])[0]
    if length >= 0xfffffffd:
        return 8
    if length > LONGEST_TEXT:
        raise Refused('text too long')
    return 8 + length


def _qemu(head):
    if len(head) < 2:
        return None
    if head[1] != 0:
        raise Refused('unknown QEMU message')
    return 12


# message type: the size of the whole message from what has come of it, or
# None while that is not known yet
MESSAGES = {
    0: _fixed(20),       # SetPixelFormat
    2: _encodings,       # SetEncodings
    3: _fixed(10),       # FramebufferUpdateRequest
    4: _fixed(8),        # KeyEvent
    5: _fixed(6),        # PointerEvent
    6: _text,            # ClientCutText
    8: _fixed(4),        # SetScale (UltraVNC)
    9: _fixed(4),        # SetServerInput (UltraVNC)
    10: _fixed(6),       # SetSingleWindow (UltraVNC)
    11: _chat,           # TextChat (UltraVNC)
    150: _fixed(10),     # EnableContinuousUpdates
    248: _fence,         # ClientFence
    250: _fixed(4),      # xvp
    251: _desktop_size,  # SetDesktopSize
    255: _qemu,          # QEMU extended key event
}


class ClientStream:
    """The partner's side of one connection, cut into whole messages."""

    def __init__(self):
        self.pending = b''
        self.step = self._version
        # what the handshake settled, for following the server's side
        self.minor = None
        self.security = None
        self.pixel_format = None  # the last one the client set

    def feed(self, data):
        """The whole messages that `data` completes, each with whether it is
        one of the client's messages after the handshake."""
        self.pending += data
        whole = []
        while self.pending:
            size = self.step(self.pending)
            if size is None or len(self.pending) < size:
                break
            message, self.pending = self.pending[:size], self.pending[size:]
            whole.append((message, self.step == self._normal))
            self.step = self._after(message)
        return whole

    def unfinished(self):
        return bool(self.pending)

    # each step: the size of its message, and the step after it
    def _version(self, head):
        return 12

    def _security(self, head):
        return 1

    def _response(self, head):
        return VNC_RESPONSE

    def _init(self, head):
        return 1

    def _normal(self, head):
        size = MESSAGES.get(head[0])
        if size is None:
            raise Refused('unknown message %d' % head[0])
        return size(head)

    def _after(self, message):
        step = self.step
        if step == self._version:
            if not message.startswith(b'RFB 003.') or not message[8:11].isdigit():
                raise Refused('not a protocol version')
            self.minor = int(message[8:11])
            # 3.3: the server chooses, and it asks for the password here
            return self._security if self.minor >= 7 else self._response
        if step == self._security:
            self.security = message[0]
            if message[0] == SECURITY_VNC:
                return self._response
            if message[0] == SECURITY_NONE:
                return self._init
            raise Refused('security type %d' % message[0])
        if step == self._response:
            return self._init
        if step == self._normal and message[0] == SET_PIXEL_FORMAT:
            self.pixel_format = message[4:20]
        return self._normal


def _end_when_stalled(stream):
    """A timer that ends this connection's process once the partner has sent
    nothing for STALL_LIMIT seconds in the middle of a message."""
    signal.setitimer(signal.ITIMER_REAL, STALL_LIMIT if stream.unfinished() else 0)


def passed_on(stream, data, may_act, requests=None):
    """What of `data` goes on to the server: whole messages, the partner's
    input only while may_act() says so, asked for each; with `requests`
    (veskor_share_frames), the partner's requests for frames as it says."""
    def passes(message, normal):
        if not normal:
            return True
        if message[0] in INPUT:
            return may_act()
        return requests is None or requests.passes(message)

    return b''.join(message for message, normal in stream.feed(data) if passes(message, normal))


class _Followed:
    """The server's socket, its bytes shown to `seen` as they are read."""

    def __init__(self, target, seen):
        self._target = target
        self._seen = seen

    def recv(self, *args):
        data = self._target.recv(*args)
        self._seen(data)
        return data

    def __getattr__(self, name):
        return getattr(self._target, name)


def install(acting_prefix=None, judged=None, requested=None):
    """The proxy's handler passes the partner's bytes on in whole messages;
    with `acting_prefix`, the partner's input only while the file of the
    handler's process id after it exists; with `judged`, each connection's
    verdict on its password is passed to it (right or not), once; with
    `requested`, it is called once a connection's first whole request has
    come (a request sent slowly never gets there). The partner's requests
    for frames are made next to the server at the link's pace
    (veskor_share_frames)."""
    handler = websocketproxy.ProxyRequestHandler
    if getattr(handler, '_veskor_whole_messages', False):
        return
    receive = handler.recv_frames

    def may_act():
        return acting_prefix is None or os.path.exists('%s%d' % (acting_prefix, os.getpid()))

    def client_stream(self):
        stream = getattr(self, '_veskor_stream', None)
        if stream is None:
            stream = self._veskor_stream = ClientStream()
            # the timer's default ends this process, and with it both
            # connections: nothing else here uses it
            signal.signal(signal.SIGALRM, signal.SIG_DFL)
        return stream

    def frame_requests(self):
        requests = getattr(self, '_veskor_requests', None)
        if requests is None:
            requests = self._veskor_requests = veskor_share_frames.FrameRequests()
        return requests

    def recv_frames(self):
        bufs, closed = receive(self)
        stream = client_stream(self)
        data = b''.join(bufs)
        try:
            whole = passed_on(stream, data, may_act, frame_requests(self))
        except Refused as refusal:
            self.log_message('%s: closed: %s', self.client_address[0], refusal)
            raise self.CClose(1008, 'protocol error')
        # only the partner's bytes count: its answers to the proxy's pings
        # carry none of a message
        if data:
            _end_when_stalled(stream)
        return ([whole] if whole else []), closed

    handler.recv_frames = recv_frames
    if requested is not None:
        get = handler.do_GET

        def do_GET(self):
            # one handler a connection: told once, whatever keeps it alive
            if not getattr(self, '_veskor_requested', False):
                self._veskor_requested = True
                requested()
            return get(self)

        handler.do_GET = do_GET

    def do_proxy(self, target):
        # read where the server's bytes are received, not where they are
        # sent on: a partner who does not read still has its verdict told
        requests = frame_requests(self)
        server = veskor_share_server.ServerStream(client_stream(self), judged, requests.frame_began, requests.lost)
        return veskor_share_loop.proxy(self, _Followed(target, server.feed), requests)

    handler.do_proxy = do_proxy
    handler._veskor_whole_messages = True
