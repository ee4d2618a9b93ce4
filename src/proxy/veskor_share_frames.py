"""Frames at the pace of the partner's link, not of its round trip.

x11vnc sends one frame a request, and a client asks for the next frame only
once it has heard of the last: every frame then waits a round trip, so
anything that moves is shown at one frame a round trip, however much room
the link has. The proxy's process sits next to x11vnc, where a request costs
no round trip: it takes the partner's incremental requests over and asks
x11vnc itself, as each frame of the server's begins, for as many frames beyond
the partner's own requests as the partner's round trip holds at 60 a second
(measured with WebSocket pings), and only while the partner's socket holds
no more than the link carries in a round trip plus a little. x11vnc then
sends the next frame as soon as the desktop has one and the link has room;
no queue of frames builds up in front of a slow link, nor in the browser of
a partner who draws slowly (it asks once per frame it reads), so the next
key's echo waits behind a round trip's frames at most.

libvncserver keeps one requested area a client and empties it when it sends
an update: requests that come while an update goes out ask for the next one,
and several that come together are one. So a request is made once the
server began the frame that answers the last (veskor_share_server follows
the server's messages to know it), and each buys a frame. A request is
asked for the area of the partner's last incremental request, so the frames
follow the desktop's size as the partner's own requests do. Requests for a picture whole wait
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
# frames ahead of the partner's page only while those waiting at the page
# (sent over a round trip ago and not yet begun) hold no more bytes than
# this: a frame of a few rectangles the page draws at once, one of many
# bytes costs it time, and frames queued behind it would hold up the next
# key's echo (measured: a flipping screen's 8 KB frames asked one ahead
# doubled the echo's time over a 30 ms link)
AHEAD_BYTES = 4096
# a frame's bytes take this long beyond the round trip to reach the page
ON_ITS_WAY = 0.02
ROUND_TRIP_SAMPLES = 3
# the messages concerned
FRAMEBUFFER_UPDATE_REQUEST = 3
ENABLE_CONTINUOUS_UPDATES = 150


class FrameRequests:
    """Whether each of the partner's messages goes on at once, and the
    requests due on the partner's behalf once the link has room.

    The proxy asks at most as many frames beyond those the partner asked
    for itself as `round_trip` holds at MOTION_HZ: the partner asks once per frame it reads, so a partner who
    draws slowly is sent no more than it takes (frames would otherwise
    queue in its browser, and the next key's echo behind them), and one far
    away still has the frames of a round trip on their way. The frames are
    counted as the server begins them (veskor_share_server), and a request
    is made only once the server has answered the last: requests that came
    together would be one to the server, and count as frames they are not.
    Where the server's messages could not be followed, each of the
    partner's requests is made once, as it came."""

    def __init__(self, clock=time.monotonic):
        self.clock = clock
        self.area = None  # x, y, width, height of the last incremental request
        self.continuous = False
        self.whole = []  # requests for a picture whole, held for the room
        self.asked = 0  # the partner's requests for frames
        self.frames = 0  # the frames the server began
        self.unread = collections.deque()  # [when sent, bytes] of each frame the page has not begun to read
        self.round_trip = 0.0  # the partner's, in seconds (RoundTrip)
        self.unanswered = False  # a request is at the server that no frame answered yet
        self.followed = True  # the server's frames are followed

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
        # requests that come together are one: the partner is owed one
        # frame beyond those on their way at most
        self.asked = min(self.asked + 1, self.frames + self.unanswered + 1)
        # the page asks as it begins to read a frame
        if self.unread:
            self.unread.popleft()
        return False

    def frame_began(self):
        """The server began a frame: it answers every request it had."""
        self.frames += 1
        self.unanswered = False
        self.unread.append([self.clock(), 0])
        # a client that asks for nothing more (continuous updates) reads on
        while len(self.unread) > MOST_AHEAD + 1:
            self.unread.popleft()

    def server_sent(self, size):
        """The server sent `size` bytes, of the frame it began last."""
        if self.unread:
            self.unread[-1][1] += size

    def lost(self):
        """The server's frames can no longer be followed."""
        self.followed = False
        self.unanswered = False

    def wanted(self):
        return bool(self.whole) or self._next_due()

    def requests(self):
        """The requests due, once the link has room."""
        due = b''.join(self.whole)
        self.whole = []
        if self._next_due():
            due += bytes([FRAMEBUFFER_UPDATE_REQUEST, 1]) + self.area
            if self.followed:
                self.unanswered = True
            self.frames += not self.followed
        elif due and self.followed:
            self.unanswered = True
        return due

    def _next_due(self):
        if self.area is None or self.continuous or self.unanswered:
            return False
        # not followed: the partner's own requests, each once
        beyond = self.frames + 1 - self.asked
        if beyond <= 0:
            return True
        return self.followed and beyond <= self._ahead() and self._waiting_at_page() <= AHEAD_BYTES

    def _ahead(self):
        """The frames on their way in the partner's round trip."""
        return min(MOST_AHEAD, int(self.round_trip * MOTION_HZ))

    def _waiting_at_page(self):
        """The bytes of the frames sent long enough ago to have reached the
        page, which has not begun to read them."""
        reached = self.clock() - self.round_trip - ON_ITS_WAY
        return sum(size for sent, size in self.unread if sent <= reached)


class RoundTrip:
    """The partner's round trip, from WebSocket pings of the proxy's own
    (the page's drawing not included)."""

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

    def shortest(self):
        return min(self.samples, default=0.0)
