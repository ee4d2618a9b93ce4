// The partner's page: noVNC's own page and client, with the clipboard carried as UTF-8 both ways.
//
// The sharing's VNC server passes the clipboard only in the old cut-text
// messages, whose bytes noVNC reads and writes as Latin-1; the desktop's side
// puts UTF-8 there (Latin-1 where the text fits it, as other viewers expect),
// so this page decodes what comes and encodes what goes. Debian's noVNC files
// are used as they are: its page is fetched and its client started here.
import RFB from '../core/rfb.js';
import { decodeUTF8, encodeUTF8 } from '../core/util/strings.js';

const paste = RFB.prototype.clipboardPasteFrom;
RFB.prototype.clipboardPasteFrom = function (text) {
    return paste.call(this, encodeUTF8(text));
};

const dispatch = RFB.prototype.dispatchEvent;
RFB.prototype.dispatchEvent = function (event) {
    if (event.type === 'clipboard') {
        // bytes that are not UTF-8 are Latin-1, as the protocol has it
        const text = decodeUTF8(event.detail.text, true);
        event = new CustomEvent('clipboard', { detail: { text } });
    }
    return dispatch.call(this, event);
};

// noVNC's own page: its head (styles, icons), then, once its styles apply
// (unstyled, its hidden panels would show for a moment), its body and client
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
await import('../app/ui.js');
