// Motion on the desktop for the link benchmark, drawn on the root window at
// 60 Hz (windows stay in front, as over a desktop's background):
//
//   motion square   a 50×50 square moving across a still background, there and
//                   back, 8 px a frame; the frame's number is its position
//   motion flip     the whole screen one flat colour a frame; the frame's
//                   number is the colour, 3 levels a channel (27 in turn)
//
// Once the first frame is drawn, prints one JSON line saying where the
// partner's canvas shows the number, in places no window covers; draws until
// SIGTERM, then leaves the root as its background.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace {

const uint32_t BACKGROUND = 0x404040, SQUARE = 0xf0f0f0;
const int SIZE = 50, STEP = 8;
const int LEVELS[] = {0x10, 0x80, 0xf0};
volatile sig_atomic_t stopping = 0;

struct Area {
    int x, y, w, h;
    bool meets(const Area &o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

// The viewable windows over the root, frames and all.
std::vector<Area> windows(xcb_connection_t *c, xcb_window_t root)
{
    std::vector<Area> found;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return found;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
        if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
            found.push_back({g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width});
        free(a);
        free(g);
    }
    free(tree);
    return found;
}

bool uncovered(const std::vector<Area> &over, const Area &area)
{
    return std::none_of(over.begin(), over.end(), [&](const Area &w) { return w.meets(area); });
}

void fill(xcb_connection_t *c, xcb_window_t root, xcb_gcontext_t gc, uint32_t rgb, const Area &a)
{
    if (a.w <= 0 || a.h <= 0)
        return;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t r{static_cast<int16_t>(a.x), static_cast<int16_t>(a.y), static_cast<uint16_t>(a.w),
                            static_cast<uint16_t>(a.h)};
    xcb_poly_fill_rectangle(c, root, gc, 1, &r);
}

uint32_t flip_colour(long frame)
{
    const int n = static_cast<int>(frame % 27);
    return static_cast<uint32_t>(LEVELS[n / 9] << 16 | LEVELS[n / 3 % 3] << 8 | LEVELS[n % 3]);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string kind = argc > 1 ? argv[1] : "";
    if (kind != "square" && kind != "flip") {
        fprintf(stderr, "usage: motion square|flip\n");
        return 2;
    }
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "motion: no display\n");
        return 1;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    // the windows in front are left as they are
    const uint32_t clip = XCB_SUBWINDOW_MODE_CLIP_BY_CHILDREN;
    xcb_create_gc(c, gc, root, XCB_GC_SUBWINDOW_MODE, &clip);
    struct sigaction on_term {};
    on_term.sa_handler = [](int) { stopping = 1; };
    sigaction(SIGTERM, &on_term, nullptr);
    sigaction(SIGINT, &on_term, nullptr);

    const std::vector<Area> over = windows(c, root);
    const int x0 = 20, positions = (width - 2 * x0 - SIZE) / STEP + 1;
    int row = -1;
    std::string layout;
    if (kind == "square") {
        // the first band across the screen that no window covers, from below the middle
        for (int y = height * 11 / 20; row < 0 && y + SIZE + 20 < height; y += 10) {
            if (uncovered(over, {0, y - 4, width, SIZE + 8}))
                row = y;
        }
        for (int y = height * 11 / 20; row < 0 && y > 0; y -= 10) {
            if (uncovered(over, {0, y - 4, width, SIZE + 8}))
                row = y;
        }
        if (row < 0) {
            fprintf(stderr, "motion: no row free of windows\n");
            return 1;
        }
        fill(c, root, gc, BACKGROUND, {0, 0, width, height});
        layout = "{\"kind\": \"square\", \"y\": " + std::to_string(row) + ", \"x0\": " + std::to_string(x0) +
                 ", \"step\": " + std::to_string(STEP) + ", \"positions\": " + std::to_string(positions) +
                 ", \"size\": " + std::to_string(SIZE) + "}";
    } else {
        std::string points;
        for (int i = 0, used = 0; i < 48 && used < 5; ++i) {
            const int x = 40 + (i * 397) % (width - 80), y = 40 + (i * 233) % (height - 80);
            if (!uncovered(over, {x - 8, y - 8, 16, 16}))
                continue;
            points += (used++ ? ", [" : "[") + std::to_string(x) + ", " + std::to_string(y) + "]";
        }
        layout = "{\"kind\": \"flip\", \"points\": [" + points + "], \"levels\": [16, 128, 240]}";
    }

    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    Area square{x0, row, SIZE, SIZE};
    for (long frame = 0; !stopping; ++frame) {
        if (kind == "square") {
            // there and back: the position is the frame's number
            const long period = 2L * (positions - 1), phase = frame % period;
            const int at = static_cast<int>(phase < positions ? phase : period - phase);
            const Area now{x0 + at * STEP, row, SIZE, SIZE};
            // the new square first, then what it left: never a frame without it
            fill(c, root, gc, SQUARE, now);
            if (now.x > square.x)
                fill(c, root, gc, BACKGROUND, {square.x, row, now.x - square.x, SIZE});
            else
                fill(c, root, gc, BACKGROUND, {now.x + SIZE, row, square.x - now.x, SIZE});
            square = now;
        } else {
            fill(c, root, gc, flip_colour(frame), {0, 0, width, height});
        }
        // a round trip: drawn before the next frame's time
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (frame == 0) {
            printf("%s\n", layout.c_str());
            fflush(stdout);
        }
        next.tv_nsec += 16666667;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        // a frame late is skipped, not drawn in a burst after it
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec))
            next = now;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return 0;
}
