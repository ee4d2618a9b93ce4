// The partner's page: noVNC's own page and client, with the clipboard carried as UTF-8 both ways.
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

const dispatch = RFB.prototype.dispatchEvent;
RFB.prototype.dispatchEvent = function (event) {
    if (event.type === 'clipboard') {
        // bytes that are not UTF-8 are Latin-1, as the protocol has it; a
        // text noVNC has decoded already (the extended clipboard) is not
        // UTF-8 bytes and stays as it is
        const text = decodeUTF8(event.detail.text, true);
        event = new CustomEvent('clipboard', { detail: { text } });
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
