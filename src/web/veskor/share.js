// The partner's page: noVNC's own page and client, with the clipboard carried as UTF-8 both ways, and back by itself after a dropped link; its frames asked for as frames.js says, their pictures decoded as images.js says.
//
// The sharing's VNC server passes the clipboard only in the old cut-text
// messages (x11vnc does not take up libvncserver's extended clipboard), whose
// bytes noVNC reads and writes as Latin-1; the desktop's side puts UTF-8
// there (Latin-1 where the text fits it, as other viewers expect), so this
// page decodes what comes and encodes what goes, through the client's public
// calls and events. Debian's noVNC files are used as they are: its page is
// fetched, and started by its own scripts, whichever version it is.
import RFB from '../core/rfb.js';
import { decodeUTF8, encodeUTF8 } from '../core/util/strings.js';
import './frames.js';
import './images.js';

// noVNC sends the extended clipboard's UTF-8 itself, to a server that offers
// it (formats: text, bit 0; actions: notify, bit 27); otherwise the old
// message, each character one byte: the text goes there as its UTF-8 bytes
const EXTENDED_TEXT = 1, EXTENDED_NOTIFY = 1 << 27;
const speaksUTF8 = (rfb) => Boolean(rfb._clipboardServerCapabilitiesFormats?.[EXTENDED_TEXT] &&
                                    rfb._clipboardServerCapabilitiesActions?.[EXTENDED_NOTIFY]);
const paste = RFB.prototype.clipboardPasteFrom;
RFB.prototype.clipboardPasteFrom = function (text) {
    return paste.call(this, speaksUTF8(this) ? text : encodeUTF8(text));
};

// A link that vanishes closes nothing: the browser would hear of it only
// minutes later, and then noVNC's page ends with "Disconnected". So the
// page asks the server for one pixel whenever it has heard nothing for a
// second (a quiet desktop sends nothing), and takes a few seconds more of
// silence for a dropped link: it ends that connection itself, and noVNC's
// own reconnect (the address's `reconnect` and `reconnect_delay`) logs in
// again with the password noVNC keeps in the page's memory, attempt after
// attempt while the link is down. A connection the server ended (the
// sharing closed, the partner disconnected by the user) stays ended, as
// before; a kept password the server refuses (changed meanwhile) is
// forgotten, so that the next attempt asks for it.
const PROBE_AFTER_MS = 1000, ANSWER_WITHIN_MS = 3000, CHECK_EVERY_MS = 500;
// an attempt whose connection the lost network swallowed (no answer, no
// error) is given up for a fresh one: the kernel would resend its first
// packet only seconds after the link is back
const ATTEMPT_WITHIN_MS = 4000;
// a partner away longer reloads the page
const COME_BACK_WITHIN_MS = 5 * 60 * 1000;
// an attempt the server took and closed at once: the network is back, and
// the server lets the partner in once it has seen the old connection go
const AGAIN_AFTER_MS = 250;
let UI = null; // noVNC's page, once loaded
let comeback = null; // since when the page is bringing the partner back

const handleMessage = RFB.prototype._handleMessage;
RFB.prototype._handleMessage = function () {
    this.veskorHeard = performance.now();
    return handleMessage.call(this);
};

const socketOpen = RFB.prototype._socketOpen;
RFB.prototype._socketOpen = function () {
    this.veskorOpened = true;
    return socketOpen.call(this);
};

function watch(rfb) {
    rfb.veskorHeard = performance.now();
    let asked = 0; // when the pixel was asked for; 0: nothing awaited
    rfb.veskorWatch = setInterval(() => {
        const now = performance.now();
        if (asked && rfb.veskorHeard >= asked)
            asked = 0;
        if (asked && now - asked >= ANSWER_WITHIN_MS) {
            clearInterval(rfb.veskorWatch);
            rfb.veskorLost = true;
            comeback = { since: now };
            rfb.disconnect();
        } else if (!asked && now - rfb.veskorHeard >= PROBE_AFTER_MS) {
            // the server answers a non-incremental request at once
            RFB.messages.fbUpdateRequest(rfb._sock, false, 0, 0, 1, 1);
            asked = now;
        }
    }, CHECK_EVERY_MS);
}

// What noVNC's page hears of a connection's end: a reconnect for a dropped
// link and for each attempt while the link is down, the usual end otherwise.
function ended(rfb, event) {
    const now = performance.now();
    // the server's close arrives only once the link is back: one that
    // comes after long silence (a hidden page's slowed timers) ends a
    // dropped link too
    if (rfb.veskorConnected && !rfb.veskorLost && now - rfb.veskorHeard >= ANSWER_WITHIN_MS) {
        rfb.veskorLost = true;
        comeback = { since: now };
    }
    if (!UI)
        return event;
    if (!comeback || !(rfb.veskorLost || !rfb.veskorConnected) || now - comeback.since > COME_BACK_WITHIN_MS) {
        comeback = null;
        UI.inhibitReconnect = true;
        return event;
    }
    if (rfb.veskorRefused) {
        UI.reconnectPassword = undefined;
        comeback = null;
    }
    return new CustomEvent('disconnect', { detail: { clean: true } });
}

const dispatch = RFB.prototype.dispatchEvent;
RFB.prototype.dispatchEvent = function (event) {
    switch (event.type) {
    case 'clipboard': {
        // bytes that are not UTF-8 are Latin-1, as the protocol has it; a
        // text noVNC has decoded already (the extended clipboard) is not
        // UTF-8 bytes and stays as it is
        const text = decodeUTF8(event.detail.text, true);
        event = new CustomEvent('clipboard', { detail: { text } });
        break;
    }
    case 'connect':
        this.veskorConnected = true;
        comeback = null;
        watch(this);
        break;
    case 'securityfailure':
        this.veskorRefused = true;
        break;
    case 'disconnect': {
        clearInterval(this.veskorWatch);
        event = ended(this, event);
        const soon = comeback && this.veskorOpened && !this.veskorConnected && event.detail.clean;
        const result = dispatch.call(this, event);
        if (soon && UI?.reconnectCallback) {
            clearTimeout(UI.reconnectCallback);
            UI.reconnectCallback = setTimeout(UI.reconnect, AGAIN_AFTER_MS);
        }
        return result;
    }
    }
    return dispatch.call(this, event);
};

// noVNC's own page: its head (styles, icons), then, once its styles apply
// (unstyled, its hidden panels would show for a moment), its body
const page = new DOMParser().parseFromString(await (await fetch('vnc.html')).text(), 'text/html');
const styled = [];
for (const node of page.head.children) {
    if (['SCRIPT', 'META', 'TITLE'].includes(node.tagName))
        continue;
    const copy = document.importNode(node, true);
    if (copy.rel === 'stylesheet')
        styled.push(new Promise((done) => { copy.onload = copy.onerror = done; }));
    document.head.appendChild(copy);
}
await Promise.all(styled);
document.documentElement.className = page.documentElement.className;
document.body.replaceWith(document.importNode(page.body, true));

// then its scripts, in their order, as its page runs them: noVNC 1.3's
// app/ui.js starts the client once loaded; later versions' page starts it
// from a script of its own, with the settings of defaults.json and
// mandatory.json. A script this page has loaded already is not run twice.
const loaded = new Set([...document.scripts].map((script) => script.src).filter(Boolean));
for (const script of page.querySelectorAll('script')) {
    const source = script.getAttribute('src');
    if (source && loaded.has(new URL(source, document.baseURI).href))
        continue;
    // a script parsed from text never runs: a new element made here does
    const copy = document.createElement('script');
    for (const { name, value } of script.attributes)
        copy.setAttribute(name, value);
    copy.async = false;
    copy.textContent = script.textContent;
    (page.body.contains(script) ? document.body : document.head).appendChild(copy);
}

UI = (await import('../app/ui.js')).default;
const connect = UI.connect;
UI.connect = function (...args) {
    connect.apply(this, args);
    const attempt = UI.rfb;
    if (comeback && attempt) {
        const heard = () => attempt.veskorHeard !== undefined;
        setTimeout(() => {
            if (UI.rfb === attempt && !heard() && !attempt.veskorConnected)
                attempt.disconnect();
        }, ATTEMPT_WITHIN_MS);
    }
};
// the partner who cancels the reconnect chose to stay away
document.getElementById('noVNC_cancel_reconnect_button')?.addEventListener('click', () => { comeback = null; });
// the browser saw its network come back: the next attempt need not wait
window.addEventListener('online', () => {
    if (comeback && UI.reconnectCallback !== null) {
        clearTimeout(UI.reconnectCallback);
        UI.reconnect();
    }
});
