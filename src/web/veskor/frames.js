// How the partner's page asks for frames from a server without continuous
// updates (x11vnc): the next frame asked for as soon as one begins, and
// lossy frames while the desktop keeps changing on a link that holds them
// back, the moved area sent again sharp once the desktop is still.
import RFB from '../core/rfb.js';
import Websock from '../core/websock.js';

// noVNC asks for the next frame once the last has arrived whole and been
// drawn: every frame then costs a round trip on top of its transfer, and the
// server waits idle meanwhile. So the page asks as soon as a frame begins to
// arrive, in place of noVNC's request at its end: still one request a
// frame, so at most the frame arriving and the next are on their way (no
// queue builds on a slow link), and the server sends them back to back. A
// frame that changed the desktop's size keeps noVNC's own request for the
// new size.
const updateRequest = RFB.messages.fbUpdateRequest;
RFB.messages.fbUpdateRequest = function (sock, incremental, x, y, width, height) {
    const ahead = sock.veskorAhead;
    if (incremental)
        sock.veskorAhead = null;
    if (incremental && ahead && x === 0 && y === 0 && width === ahead.width && height === ahead.height)
        return;
    return updateRequest.call(this, sock, incremental, x, y, width, height);
};

// x11vnc sends every tile in its final form: a moving window costs each
// frame what a still one does, and on a slow link the frames come seldom.
// Once a frame that kept the page waiting for its bytes is followed by
// another, the page asks for JPEG of the lowest quality; when no frame has
// begun for a moment, it asks for the quality chosen again and for the area
// the lossy frames drew once more, so that what stays on the screen is as
// sharp as ever. A fast link keeps the chosen quality, the frames would come
// no faster; only a frame the server itself was slow to send (or a machine
// too busy to pass its bytes on) makes it lossy until the desktop is still.
const MOVING_QUALITY = 0;
// The time a frame kept the page waiting for its bytes, not the time the
// page took to draw it (a busy machine's): a frame of a moving window
// (about 140 KB) keeps it waiting about 50 ms at 20 Mbit/s. Over a fast link
// it may wait as long for the server, which sends a frame as it encodes it:
// so a link is slow only if less than 4.5 KB a millisecond came meanwhile
// (36 Mbit/s; x11vnc sent a moving window at 5.5 to 28 KB a millisecond over
// loopback, a link of 20 Mbit/s brought its frames at 3).
const SLOW_FRAME_MS = 20;
const SLOW_LINK_BYTES_PER_MS = 4500;
const STILL_MS = 250;

const emptyArea = () => ({ left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity });
const areaOf = (x, y, width, height) => ({ left: x, top: y, right: x + width, bottom: y + height });
const join = (area, other) => {
    area.left = Math.min(area.left, other.left);
    area.top = Math.min(area.top, other.top);
    area.right = Math.max(area.right, other.right);
    area.bottom = Math.max(area.bottom, other.bottom);
};
const pixels = (area) => Math.max(0, area.right - area.left) * Math.max(0, area.bottom - area.top);
const contains = (outer, inner) => outer.left <= inner.left && outer.top <= inner.top &&
                                   outer.right >= inner.right && outer.bottom >= inner.bottom;
const sendAgain = (rfb, area) => {
    if (pixels(area) > 0)
        updateRequest.call(RFB.messages, rfb._sock, false, area.left, area.top, area.right - area.left, area.bottom - area.top);
};

// the quality the partner's page chose, also while the page asks for less
const quality = Object.getOwnPropertyDescriptor(RFB.prototype, 'qualityLevel');
Object.defineProperty(RFB.prototype, 'qualityLevel', {
    configurable: true,
    enumerable: quality.enumerable,
    get() { return this.veskorMoving ? this.veskorMoving.chosen : quality.get.call(this); },
    set(level) {
        if (!this.veskorMoving)
            return quality.set.call(this, level);
        if (Number.isInteger(level) && level >= 0 && level <= 9)
            this.veskorMoving.chosen = level;
    },
});

function beginMoving(rfb) {
    rfb.veskorMoving = { chosen: rfb._qualityLevel, drawn: emptyArea() };
    // what the last motion still awaits is asked for again at this one's end
    const sharpening = rfb.veskorSharpening;
    rfb.veskorSharpening = null;
    if (sharpening) {
        join(rfb.veskorMoving.drawn, sharpening.awaited);
        join(rfb.veskorMoving.drawn, sharpening.before);
    }
    rfb._qualityLevel = MOVING_QUALITY;
    rfb._sendEncodings();
}

// The frames the server encoded before it read the chosen quality may still
// come, before the one that answers the request for the area drawn: that
// one covers the area whole; what came before it is asked for once more.
function endMoving(rfb) {
    const moving = rfb.veskorMoving;
    rfb.veskorMoving = null;
    rfb._qualityLevel = moving.chosen;
    if (rfb._rfbConnectionState !== 'connected')
        return;
    rfb._sendEncodings();
    if (pixels(moving.drawn) > 0) {
        sendAgain(rfb, moving.drawn);
        rfb.veskorSharpening = { awaited: moving.drawn, before: emptyArea() };
    }
}

function askAhead(rfb) {
    updateRequest.call(RFB.messages, rfb._sock, true, 0, 0, rfb._fbWidth, rfb._fbHeight);
    rfb._sock.veskorAhead = { width: rfb._fbWidth, height: rfb._fbHeight };
}

// The frame arriving, from its first rectangle on. The server answers
// requests in turn, so a frame is lossy when it began after the page asked
// for the lowest quality: the one arriving then was asked for before.
function frameOf(rfb) {
    if (rfb.veskorFrame)
        return rfb.veskorFrame;
    clearTimeout(rfb.veskorStill);
    rfb.veskorFrame = { waited: 0, came: 0, waitingSince: null, receivedBefore: 0, drawn: emptyArea(), lossy: !!rfb.veskorMoving };
    return rfb.veskorFrame;
}

function frameBegun(rfb) {
    frameOf(rfb);
    // the server sends the next frame as soon as it is asked for, at the
    // quality it was last told
    const last = rfb.veskorLastFrame;
    if (!rfb.veskorMoving && last?.slow && performance.now() - last.ended < STILL_MS &&
        rfb._qualityLevel > MOVING_QUALITY)
        beginMoving(rfb);
    if (!rfb._sock.veskorAhead)
        askAhead(rfb);
}

function frameEnded(rfb) {
    const now = performance.now();
    const frame = frameOf(rfb);
    rfb.veskorFrame = null;
    let slow = frame.waited >= SLOW_FRAME_MS && frame.came < SLOW_LINK_BYTES_PER_MS * frame.waited;
    const sharpening = rfb.veskorSharpening;
    if (sharpening) {
        if (contains(frame.drawn, sharpening.awaited)) {
            rfb.veskorSharpening = null;
            sendAgain(rfb, sharpening.before);
            // the area sent again is no motion, however long it took
            slow = false;
        } else {
            join(sharpening.before, frame.drawn);
        }
    }
    rfb.veskorLastFrame = { ended: now, slow };
    if (rfb.veskorMoving)
        rfb.veskorStill = setTimeout(() => endMoving(rfb), STILL_MS);
}

const handleDataRect = RFB.prototype._handleDataRect;
RFB.prototype._handleDataRect = function () {
    const { x, y, width, height } = this._FBU;
    const frame = this._enabledContinuousUpdates ? null : frameOf(this);
    const done = handleDataRect.call(this);
    if (done && frame) {
        const area = areaOf(x, y, width, height);
        join(frame.drawn, area);
        if (frame.lossy && this.veskorMoving)
            join(this.veskorMoving.drawn, area);
    }
    return done;
};

// what has come from the server, counted as it arrives
const receive = Websock.prototype._recvMessage;
Websock.prototype._recvMessage = function (event) {
    this.veskorReceived = (this.veskorReceived ?? 0) + (event.data.byteLength ?? 0);
    return receive.call(this, event);
};

const framebufferUpdate = RFB.prototype._framebufferUpdate;
RFB.prototype._framebufferUpdate = function () {
    if (this._enabledContinuousUpdates)
        return framebufferUpdate.call(this);
    const starting = this._FBU.rects === 0;
    const arriving = this.veskorFrame;
    if (arriving?.waitingSince != null) {
        arriving.waited += performance.now() - arriving.waitingSince;
        arriving.waitingSince = null;
        arriving.came += this._sock.veskorReceived - arriving.receivedBefore;
    }
    const finished = framebufferUpdate.call(this);
    if (starting && (finished || this._FBU.rects > 0))
        frameBegun(this);
    if (finished)
        frameEnded(this);
    else if (this.veskorFrame && !this._flushing)
        // called again once more bytes have come (not once the last frame
        // is drawn: the time the page draws is not the link's)
        Object.assign(this.veskorFrame, { waitingSince: performance.now(), receivedBefore: this._sock.veskorReceived });
    return finished;
};
