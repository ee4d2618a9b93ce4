// Loaded into the VNC server (LD_PRELOAD) so that its polls of the screen
// cost a request or two to the X server, not hundreds. x11vnc reads the
// screen in small pieces, a scanline or a run of tiles at a time, each a
// request it waits on; while a window moves, these waits were most of its
// time. Here such reads are served from bands of whole rows, kept from the
// last read.
// A band is read again once x11vnc has taken a damage report that names it
// (what the report names is then read as the X server holds it after it, as
// x11vnc's own reads were), or once it is older than a poll's worth of
// time, which leaves x11vnc's own checks of the damage reports as they were.
// The bands a read needs are read with all the others damaged, in one
// request.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

using ShmGetImage = Status (*)(Display *, Drawable, XImage *, int, int, unsigned long);
using CheckTypedEvent = Bool (*)(Display *, int, XEvent *);

ShmGetImage real_shm_get_image = nullptr;
CheckTypedEvent real_check_typed_event = nullptr;

constexpr int BAND_ROWS = 32;
constexpr int MOST_BANDS = 1024; // 32768 rows, more than X allows
// the pause between x11vnc's polls while the screen changes (-wait 20)
constexpr long LONGEST_KEPT_NS = 20'000'000;

long now_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000L + now.tv_nsec;
}

// The screen as last read, band by band: one shared memory segment the X
// server writes into, as x11vnc's own images are.
class ScreenBands {
public:
    // Serves a read of image's size at x, y of drawable into image; false
    // if it cannot (another drawable, another format, no shared memory):
    // the X server is then asked as before.
    bool serve(Display *display, Drawable drawable, XImage *image, int x, int y, unsigned long planes)
    {
        if (broken || planes != AllPlanes || image->format != ZPixmap || image->bits_per_pixel != 32 ||
            image->xoffset != 0 || !image->data)
            return false;
        // the first drawable read is the screen
        if (!memory && !open(display, drawable, image->depth))
            return false;
        if (display != this->display || drawable != this->drawable || image->depth != depth)
            return false;
        if (x < 0 || y < 0 || image->width <= 0 || image->height <= 0 || x + image->width > width ||
            y + image->height > height || image->bytes_per_line < image->width * 4)
            return false;
        const int first = y / BAND_ROWS, last = (y + image->height - 1) / BAND_ROWS;
        const long now = now_ns();
        int stale_first = MOST_BANDS, stale_end = -1;
        for (int band = first; band <= last; ++band) {
            if (now - read_at[band] > LONGEST_KEPT_NS) {
                stale_first = std::min(stale_first, band);
                stale_end = band + 1;
            }
        }
        if (stale_end > 0) {
            // with the other damaged bands: they are read next
            if (damaged_end > 0) {
                stale_first = std::min(stale_first, damaged_first);
                stale_end = std::max(stale_end, damaged_end);
            }
            if (!read(stale_first, stale_end, now))
                return false;
        }
        const char *source = memory + static_cast<size_t>(y) * row_bytes() + static_cast<size_t>(x) * 4;
        char *target = image->data;
        for (int row = 0; row < image->height; ++row) {
            std::memcpy(target, source, static_cast<size_t>(image->width) * 4);
            source += row_bytes();
            target += image->bytes_per_line;
        }
        return true;
    }

    // what the X server reported changed since
    void damaged(Display *display, const XEvent &event)
    {
        if (display != this->display || !memory)
            return;
        if (damage_event < 0) {
            int error_base;
            if (!XDamageQueryExtension(display, &damage_event, &error_base))
                damage_event = 0;
        }
        if (event.type != damage_event + XDamageNotify) {
            return;
        }
        const auto &damage = reinterpret_cast<const XDamageNotifyEvent &>(event);
        const int top = std::max(0, static_cast<int>(damage.area.y));
        const int bottom = std::min(height, damage.area.y + static_cast<int>(damage.area.height));
        if (bottom <= top)
            return;
        const int first = top / BAND_ROWS, end = (bottom - 1) / BAND_ROWS + 1;
        for (int band = first; band < end; ++band)
            read_at[band] = NEVER;
        damaged_first = damaged_end > 0 ? std::min(damaged_first, first) : first;
        damaged_end = std::max(damaged_end, end);
    }

private:
    size_t row_bytes() const { return static_cast<size_t>(width) * 4; }

    static int refuse(Display *, XErrorEvent *)
    {
        refused = true;
        return 0;
    }

    bool open(Display *display, Drawable drawable, int depth)
    {
        Window root;
        int x, y;
        unsigned int w, h, border, drawable_depth;
        if (!XGetGeometry(display, drawable, &root, &x, &y, &w, &h, &border, &drawable_depth) ||
            static_cast<int>(drawable_depth) != depth || h > BAND_ROWS * MOST_BANDS)
            return fail();
        const size_t size = static_cast<size_t>(w) * h * 4;
        segment.shmid = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (segment.shmid < 0)
            return fail();
        void *address = ::shmat(segment.shmid, nullptr, 0);
        if (address == reinterpret_cast<void *>(-1)) {
            ::shmctl(segment.shmid, IPC_RMID, nullptr);
            return fail();
        }
        segment.shmaddr = static_cast<char *>(address);
        segment.readOnly = False;
        // an X server that cannot attach it answers with an error, which must
        // not reach the server's handler
        refused = false;
        XSync(display, False);
        XErrorHandler previous = XSetErrorHandler(refuse);
        const Bool attached = XShmAttach(display, &segment);
        XSync(display, False);
        XSetErrorHandler(previous);
        // gone with the last detach, whoever ends first
        ::shmctl(segment.shmid, IPC_RMID, nullptr);
        if (!attached || refused) {
            ::shmdt(segment.shmaddr);
            return fail();
        }
        this->display = display;
        this->drawable = drawable;
        this->depth = depth;
        width = static_cast<int>(w);
        height = static_cast<int>(h);
        memory = segment.shmaddr;
        std::fill(read_at, read_at + MOST_BANDS, NEVER);
        damaged_end = -1;
        damage_event = -1;
        return true;
    }

    bool fail()
    {
        broken = true;
        return false;
    }

    // bands [first, end) in one request
    bool read(int first, int end, long now)
    {
        const int top = first * BAND_ROWS;
        const int bottom = end * BAND_ROWS < height ? end * BAND_ROWS : height;
        XImage rows{};
        rows.width = width;
        rows.height = bottom - top;
        rows.format = ZPixmap;
        rows.data = memory + static_cast<size_t>(top) * row_bytes();
        rows.obdata = reinterpret_cast<XPointer>(&segment);
        rows.depth = depth;
        rows.bits_per_pixel = 32;
        rows.bytes_per_line = width * 4;
        // a screen made smaller since: the server's own read meets it
        refused = false;
        XErrorHandler previous = XSetErrorHandler(refuse);
        const Status read = real_shm_get_image(display, drawable, &rows, 0, top, AllPlanes);
        XSetErrorHandler(previous);
        if (!read || refused)
            return fail();
        for (int band = first; band < end; ++band)
            read_at[band] = now;
        if (damaged_end > 0 && first <= damaged_first && end >= damaged_end)
            damaged_end = -1;
        return true;
    }

    static bool refused;
    bool broken = false;
    Display *display = nullptr;
    Drawable drawable = 0;
    int depth = 0, width = 0, height = 0;
    XShmSegmentInfo segment{};
    char *memory = nullptr;
    static constexpr long NEVER = -(1L << 62);
    // when each band was read
    long read_at[MOST_BANDS] = {};
    // the bands damaged since they were read, as one span
    int damaged_first = 0, damaged_end = -1;
    int damage_event = -1;
};

bool ScreenBands::refused = false;
ScreenBands bands;

__attribute__((constructor)) void find_real_calls()
{
    real_shm_get_image = reinterpret_cast<ShmGetImage>(::dlsym(RTLD_NEXT, "XShmGetImage"));
    real_check_typed_event = reinterpret_cast<CheckTypedEvent>(::dlsym(RTLD_NEXT, "XCheckTypedEvent"));
}

} // namespace

extern "C" __attribute__((visibility("default"))) Status XShmGetImage(Display *display, Drawable drawable,
                                                                     XImage *image, int x, int y,
                                                                     unsigned long planes)
{
    if (bands.serve(display, drawable, image, x, y, planes))
        return 1;
    return real_shm_get_image(display, drawable, image, x, y, planes);
}

// x11vnc takes the damage reports with this call: whatever it reads after
// them is read anew
extern "C" __attribute__((visibility("default"))) Bool XCheckTypedEvent(Display *display, int type, XEvent *event)
{
    const Bool taken = real_check_typed_event(display, type, event);
    if (taken)
        bands.damaged(display, *event);
    return taken;
}
