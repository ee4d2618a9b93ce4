"""The server's side of one connection, followed as its bytes pass: the
handshake to its answer to the password, then where each frame begins.

Each connection's verdict on its password is told to the launcher (right or
wrong), so that the guesses it counts are this run's own, known from the
connection that made them. After the handshake, the server's messages are
followed to their ends, frames (FramebufferUpdate) rectangle by rectangle
in the encodings libvncserver sends: each frame the server begins answers
the requests it had, so the proxy knows when a request of its own buys the
next frame (veskor_share_frames). The pixels are never looked at: a
rectangle's size is known from its header and lengths. A message or an
encoding not known here ends the following (the bytes still pass as they
come) and `lost()` is called once."""
import collections
import struct

# security types the server offers: none, and the VNC password
SECURITY_NONE = 1
SECURITY_VNC = 2
VNC_RESPONSE = 16

# the server's messages
FRAMEBUFFER_UPDATE = 0
SET_COLOUR_MAP_ENTRIES = 1
BELL = 2
SERVER_CUT_TEXT = 3
END_OF_CONTINUOUS_UPDATES = 150
FENCE = 248
XVP = 250

# encodings, as signed 32-bit numbers
RAW, COPY_RECT, RRE, HEXTILE, ZLIB, TIGHT, ZRLE, ZYWRLE = 0, 1, 2, 5, 6, 7, 16, 17
X_CURSOR, RICH_CURSOR, POINTER_POS = -240, -239, -232
LAST_RECT, NEW_FB_SIZE, EXT_DESKTOP_SIZE = -224, -223, -308
KEYBOARD_LED_STATE = -131072
# each followed by as many bytes as the rectangle's width says
SUPPORTED_MESSAGES, SUPPORTED_ENCODINGS, SERVER_IDENTITY = -131071, -131070, -131069

# Tight: the kinds of a rectangle's compression control byte
TIGHT_FILL, TIGHT_JPEG = 8, 9
TIGHT_EXPLICIT_FILTER = 4
TIGHT_PALETTE, TIGHT_GRADIENT = 1, 2
TIGHT_MIN_TO_COMPRESS = 12

# Hextile: a tile's subencoding bits
HEXTILE_RAW, HEXTILE_BACKGROUND, HEXTILE_FOREGROUND = 1, 2, 4
HEXTILE_ANY_SUBRECTS, HEXTILE_COLOURED = 8, 16


class PixelFormat:
    """The bytes of a pixel, and of one in Tight (three for 24-bit colour)."""

    def __init__(self, fields):
        bits, depth = fields[0], fields[1]
        red, green, blue = struct.unpack('>HHH', fields[4:10])
        self.size = max(1, bits // 8)
        self.tight = 3 if depth == 24 and red == green == blue == 0xFF else self.size


class ServerStream:
    """The server's side of one connection: `judged(right)` once the server
    said whether the password was right (never for a connection that ends
    before, or one that was asked no password); `frame_began()` as each
    frame begins; `lost()` once if a message is not known here.

    Each step is the bytes it needs (a number, or a function of the bytes
    come so far: None while not known yet) and what follows once they have
    come; the data of a rectangle is skipped, never kept."""

    def __init__(self, client, judged=None, frame_began=None, lost=None):
        self.client = client
        self.judged = judged or (lambda right: None)
        self.frame_began = frame_began or (lambda: None)
        self.lost = lost or (lambda: None)
        self.pending = bytearray()
        self.skip = 0
        self.format = None
        self.rects = 0  # left of the frame being followed; 0xFFFF: until its last
        self.size = None  # the step's bytes
        self.then = None  # what follows them; None: nothing more is followed
        self.tiles = collections.deque()  # of a Hextile rectangle: the pixels of those left
        self.expect(12, self._version)

    def expect(self, size, then):
        self.size = size
        self.then = then

    def feed(self, data):
        if self.then is None:
            return
        if self.skip and not self.pending:
            if len(data) <= self.skip:
                self.skip -= len(data)
                return
            data = memoryview(data)[self.skip:]
            self.skip = 0
        self.pending += data
        while self.then is not None:
            if self.skip:
                gone = min(self.skip, len(self.pending))
                del self.pending[:gone]
                self.skip -= gone
                if self.skip:
                    return
            size = self.size if isinstance(self.size, int) else self.size(self.pending)
            if size is None or len(self.pending) < size:
                return
            message = bytes(self.pending[:size])
            del self.pending[:size]
            self.then(message)

    def _lose(self):
        self.then = None
        self.pending = bytearray()
        self.lost()

    # the handshake
    def _version(self, message):
        self.expect(self._types_size, self._types)

    def _types_size(self, head):
        # 3.7 and later: a count and the types; 3.3: the one type chosen
        if self.client.minor is None:
            return None
        if self.client.minor < 7:
            return 4
        return None if not head else 1 + head[0]

    def _types(self, message):
        if self.client.minor < 7:
            chosen = struct.unpack('>I', message)[0]
            if chosen == SECURITY_VNC:
                self.expect(VNC_RESPONSE, self._challenge)
            elif chosen == SECURITY_NONE:
                self._expect_init()
            else:
                self.then = None
        elif not message[0]:
            # no types: the server says why and ends
            self.then = None
        else:
            self.expect(self._challenge_size, self._challenge)

    def _challenge_size(self, head):
        # the server sends on once it has the client's choice: nothing of
        # a challenge when that was no password
        if self.client.security is None:
            return None
        return VNC_RESPONSE if self._password_chosen() else 0

    def _challenge(self, message):
        if message or self.client.minor >= 8:
            # no password: 3.8 still says the result, earlier versions do not
            self.expect(4, self._result)
        else:
            self._expect_init()

    def _result(self, message):
        right = struct.unpack('>I', message)[0] == 0
        if self._password_chosen():
            self.judged(right)
        if right:
            self._expect_init()
        else:
            self.then = None

    def _password_chosen(self):
        # 3.3: the server chose it; later, the client chose from the list
        return self.client.minor < 7 or self.client.security == SECURITY_VNC

    def _expect_init(self):
        self.expect(lambda head: None if len(head) < 24 else 24 + struct.unpack_from('>I', head, 20)[0], self._init)

    def _init(self, message):
        self.format = PixelFormat(message[4:20])
        self._expect_message()

    # the server's messages
    def _expect_message(self):
        self.expect(self._message_size, self._message)

    def _message_size(self, head):
        if not head:
            return None
        kind = head[0]
        if kind == FRAMEBUFFER_UPDATE:
            return 4
        if kind == SET_COLOUR_MAP_ENTRIES:
            return None if len(head) < 6 else 6 + 6 * struct.unpack_from('>H', head, 4)[0]
        if kind in (BELL, END_OF_CONTINUOUS_UPDATES):
            return 1
        if kind == SERVER_CUT_TEXT:
            # a negative length: the extended clipboard's, as long
            return None if len(head) < 8 else 8 + abs(struct.unpack_from('>i', head, 4)[0])
        if kind == FENCE:
            return None if len(head) < 9 else 9 + head[8]
        if kind == XVP:
            return 4
        # one byte, whatever it is: what follows is not known
        return 1

    def _message(self, message):
        kind = message[0]
        if kind not in (FRAMEBUFFER_UPDATE, SET_COLOUR_MAP_ENTRIES, BELL, END_OF_CONTINUOUS_UPDATES,
                        SERVER_CUT_TEXT, FENCE, XVP):
            self._lose()
            return
        if kind != FRAMEBUFFER_UPDATE:
            self._expect_message()
            return
        # the client's pixel format, once it set one, is that of the frames
        # the server makes after it
        if self.client.pixel_format is not None:
            self.format = PixelFormat(self.client.pixel_format)
        self.frame_began()
        self.rects = struct.unpack_from('>H', message, 2)[0]
        self._next_rect()

    def _next_rect(self):
        if self.rects == 0:
            self._expect_message()
            return
        if self.rects != 0xFFFF:
            self.rects -= 1
        self.expect(12, self._rect)

    def _skipped(self, size):
        self.skip += size
        self._next_rect()

    def _rect(self, header):
        width, height, encoding = struct.unpack_from('>HHi', header, 4)
        size = self.format.size
        if encoding == LAST_RECT:
            self.rects = 0
            self._expect_message()
        elif encoding in (NEW_FB_SIZE, POINTER_POS, KEYBOARD_LED_STATE):
            self._next_rect()
        elif encoding in (SUPPORTED_MESSAGES, SUPPORTED_ENCODINGS, SERVER_IDENTITY):
            self._skipped(width)
        elif encoding == RAW:
            self._skipped(width * height * size)
        elif encoding == COPY_RECT:
            self._skipped(4)
        elif encoding == RICH_CURSOR:
            self._skipped(width * height * size + (width + 7) // 8 * height)
        elif encoding == X_CURSOR:
            self._skipped(6 + 2 * ((width + 7) // 8) * height if width and height else 0)
        elif encoding in (ZLIB, ZRLE, ZYWRLE):
            self.expect(4, lambda length: self._skipped(struct.unpack('>I', length)[0]))
        elif encoding == EXT_DESKTOP_SIZE:
            self.expect(4, lambda count: self._skipped(16 * count[0]))
        elif encoding == RRE:
            self.expect(4 + size, lambda head: self._skipped(struct.unpack_from('>I', head)[0] * (size + 8)))
        elif encoding == TIGHT:
            self.expect(self._tight_size, lambda head: self._tight(head, width, height))
        elif encoding == HEXTILE:
            self.tiles = collections.deque(min(16, width - tx) * min(16, height - ty)
                                           for ty in range(0, height, 16) for tx in range(0, width, 16))
            self._next_tile()
        else:
            self._lose()

    # Tight: a control byte, a filter and a palette, or a fill's pixel, or a
    # JPEG's length; then the data, as it is if short, else its length and it
    def _tight_size(self, head):
        if not head:
            return None
        kind = head[0] >> 4
        if kind == TIGHT_FILL:
            return 1 + self.format.tight
        if kind == TIGHT_JPEG:
            length = _compact_length(head[1:])
            return None if length is None else 1 + length[0]
        if kind > TIGHT_JPEG or not kind & TIGHT_EXPLICIT_FILTER:
            return 1
        if len(head) < 2:
            return None
        if head[1] == TIGHT_PALETTE:
            return None if len(head) < 3 else 3 + (head[2] + 1) * self.format.tight
        return 2

    def _tight(self, head, width, height):
        kind = head[0] >> 4
        if kind == TIGHT_FILL:
            self._next_rect()
            return
        if kind == TIGHT_JPEG:
            self._skipped(_compact_length(head[1:])[1])
            return
        if kind > TIGHT_JPEG:
            self._lose()
            return
        if len(head) > 1 and head[1] == TIGHT_PALETTE:
            colours = head[2] + 1
            raw = (width + 7) // 8 * height if colours == 2 else width * height
        elif len(head) > 1 and head[1] not in (0, TIGHT_GRADIENT):
            self._lose()
            return
        else:
            raw = width * height * self.format.tight
        if raw < TIGHT_MIN_TO_COMPRESS:
            self._skipped(raw)
        else:
            self.expect(lambda more: None if _compact_length(more) is None else _compact_length(more)[0],
                        lambda more: self._skipped(_compact_length(more)[1]))

    # Hextile: each 16 x 16 tile's subencoding, then what it says
    def _next_tile(self):
        if self.tiles:
            self.expect(self._tile_size, self._tile)
        else:
            self._next_rect()

    def _tile_size(self, head):
        if not head:
            return None
        bits = head[0]
        size = self.format.size
        if bits & HEXTILE_RAW:
            return 1 + self.tiles[0] * size
        fixed = 1 + size * (bool(bits & HEXTILE_BACKGROUND) + bool(bits & HEXTILE_FOREGROUND))
        if not bits & HEXTILE_ANY_SUBRECTS:
            return fixed
        if len(head) <= fixed:
            return None
        return fixed + 1 + head[fixed] * (2 + (size if bits & HEXTILE_COLOURED else 0))

    def _tile(self, message):
        self.tiles.popleft()
        self._next_tile()


def _compact_length(head):
    """A Tight compact length at the start of `head`: its bytes and its
    value; None while not all of it has come."""
    value = 0
    for i in range(3):
        if len(head) <= i:
            return None
        value |= (head[i] & (0xFF if i == 2 else 0x7F)) << (7 * i)
        if i == 2 or not head[i] & 0x80:
            return i + 1, value
    return None
