// The JPEG and PNG rectangles of a frame decoded away from the page's own
// thread, and drawn in their turn as noVNC draws them.
//
// noVNC makes each such rectangle an <img> of a base64 `data:` address: the
// page's thread encodes the bytes as base64, loads the address, and decodes
// the picture when it first draws it. A dragged window brings a dozen or
// more of them a frame, and then that thread is busy for most of each
// displayed frame and the browser skips some. createImageBitmap() decodes
// the bytes on another thread; the frame then waits for its pictures as it
// waits for an <img>, in order, and draws each in one copy.
import Display from '../core/display.js';

// What noVNC's queue of drawings waits for: it looks at `complete`, at
// `width` and `height`, and listens for "load" until then.
class DecodedImage extends EventTarget {
    constructor(mime, bytes) {
        super();
        this.complete = false;
        this.width = 0;
        this.height = 0;
        this.picture = null;
        // the Blob copies the bytes: noVNC's receive buffer takes new data next
        const blob = new Blob([bytes], { type: mime });
        createImageBitmap(blob).then((bitmap) => this.loaded(bitmap),
                                     // what cannot be decoded this way goes as an <img>
                                     () => this.loadAsImage(blob));
    }

    loadAsImage(blob) {
        const image = new Image();
        const address = URL.createObjectURL(blob);
        image.addEventListener('load', () => {
            URL.revokeObjectURL(address);
            this.loaded(image);
        }, { once: true });
        image.src = address;
    }

    loaded(picture) {
        this.picture = picture;
        this.width = picture.width;
        this.height = picture.height;
        this.complete = true;
        this.dispatchEvent(new Event('load'));
    }
}

Display.prototype.imageRect = function (x, y, width, height, mime, bytes) {
    // noVNC's own check: its queue cannot take an empty picture
    if (width === 0 || height === 0)
        return;
    this._renderQPush({ type: 'img', img: new DecodedImage(mime, bytes), x, y, width, height });
};

const drawImage = Display.prototype.drawImage;
Display.prototype.drawImage = function (image, ...place) {
    if (!(image instanceof DecodedImage))
        return drawImage.call(this, image, ...place);
    const picture = image.picture;
    const drawn = drawImage.call(this, picture, ...place);
    // a decoded picture holds its pixels until closed; each is drawn once
    picture.close?.();
    image.picture = null;
    return drawn;
};
