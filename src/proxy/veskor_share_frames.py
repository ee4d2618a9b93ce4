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
import time

# requests for pictures whole held while the link has no room, the latest
MOST_HELD = 16
# the frames asked for ahead of the partner: a round trip's at 60 a second,
# 20 at most (300 ms); the round trip measured once a second, the shortest
# of the last three taken (a frame that delayed one answer is no longer
# path, and a path that became longer is known within three seconds)
MOTION_HZ = 60
MOST_AHEAD = 20
ROUND_TRIP_SAMPLES = 3
# the messages concerned
FRAMEBUFFER_UPDATE_REQUEST = 3
ENABLE_CONTINUOUS_UPDATES = 150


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
