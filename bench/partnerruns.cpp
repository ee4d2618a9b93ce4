// The partner's experience, piece by piece: a drawing client on the desktop,
// the partner's browser, and one server under test (the tool or an anchor).
#include "partnerruns.h"

#include "announcer.h"
#include "desktop.h"
#include "processtable.h"
#include "sharingrun.h"

#include <QJsonDocument>
#include <algorithm>
#include <QProcessEnvironment>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>


// Wall-clock time since the Unix epoch, with fractions of a millisecond. Session::change subtracts
// it from the time the browser reports, so both must use this clock; timeouts here use now_ms()
// instead.
double epoch_ms()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

Drawer::Drawer(const Desktop &desktop)
{
    connection = xcb_connect(desktop.display().toLatin1().constData(), nullptr);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    root = screen->root;
    screen_width = screen->width_in_pixels;
    screen_height = screen->height_in_pixels;
    window = xcb_generate_id(connection);
    // The values must stand in the order of their mask bits: background pixel, then
    // override-redirect. The latter keeps a window manager from placing or framing the window, so
    // window coordinates equal screen coordinates. The grey is the colour that samples are reset
    // to.
    const uint32_t values[] = {0x404040, 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    gc = xcb_generate_id(connection);
    const uint32_t foreground = 0x404040;
    xcb_create_gc(connection, gc, window, XCB_GC_FOREGROUND, &foreground);
    xcb_map_window(connection, window);
    fill(0, 0, screen_width, screen_height, 0x404040);
}

// Closing the connection also makes the X server free the window and the graphics context.
Drawer::~Drawer()
{
    xcb_disconnect(connection);
}

// Only flushes the request and does not wait for the server to carry it out, unlike show() and
// lower().
void Drawer::hide()
{
    xcb_unmap_window(connection, window);
    xcb_flush(connection);
}

// Works both after hide() and after lower(): mapping a mapped window changes nothing, and the
// restacking puts it above windows opened since. The fill wipes earlier drawings and its round
// trip makes sure all of this is done on return.
void Drawer::show()
{
    xcb_map_window(connection, window);
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    fill(0, 0, screen_width, screen_height, 0x404040);
}

void Drawer::lower()
{
    const uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    // The round trip makes sure the restacking has happened before the caller starts its quiet
    // spell. The reply itself is not needed, just freed.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Finds a square that no window above this one overlaps, so a change drawn while the window is
// lowered can be seen. Returns {-1, -1} if there is none, and the caller then skips the sample.
std::pair<int, int> Drawer::uncovered_spot(int sample, int size)
{
    // the viewable windows above this one, in the root's stacking order
    std::vector<xcb_rectangle_t> above;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree)
        return {-1, -1};
    const xcb_window_t *children = xcb_query_tree_children(tree);
    // The tree lists children from bottom to top, so whatever follows this window lies above it.
    bool past_this = false;
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        if (children[i] == window) {
            past_this = true;
            continue;
        }
        // A window may vanish between the tree query and this one, so either reply can be null;
        // free() accepts that.
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr);
        if (past_this && viewable && geometry)
            above.push_back({geometry->x, geometry->y, static_cast<uint16_t>(geometry->width + 2 * geometry->border_width),
                             static_cast<uint16_t>(geometry->height + 2 * geometry->border_width)});
        free(geometry);
    }
    free(tree);
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int step = sample + attempt;
        // The multipliers scatter the tries, and the remainder keeps the square on the screen. On
        // 1280x800 with size 50, step 7 gives x = 25 + 2779 % 1180 = 444 and y = 25 + 1631 % 700 =
        // 256. The screen must be larger than twice the size each way.
        const int x = 25 + step * 397 % (screen_width - 2 * size), y = 25 + step * 233 % (screen_height - 2 * size);
        const bool covered = std::any_of(above.begin(), above.end(), [&](const xcb_rectangle_t &r) {
            return x < r.x + r.width && r.x < x + size && y < r.y + r.height && r.y < y + size;
        });
        if (!covered)
            return {x, y};
    }
    return {-1, -1};
}

double Drawer::fill(int x, int y, int w, int h, unsigned rgb)
{
    // The colour is used as a raw pixel value, which fits the 24-bit depth the benchmark asks of
    // its desktop.
    xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t rectangle{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                                    static_cast<uint16_t>(h)};
    xcb_poly_fill_rectangle(connection, window, gc, 1, &rectangle);
    // a round trip: the server has carried out every request before it answers
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    // Read after the round trip, so a latency counted from here leaves out the time the X server
    // took to draw.
    return epoch_ms();
}

Browser::Browser(const QString &url, const QString &password, const QStringList &launcher)
{
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QJsonObject config{{"url", url}, {"password", password}};
    const QStringList command = launcher + QStringList{"node", PARTNER_SCRIPT,
                                                       QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact))};
    node.start(command.first(), command.mid(1));
    const QJsonObject first = next(90000);
    is_ready = first.contains("ready");
    if (!is_ready)
        fprintf(stderr, "the partner's browser did not see the desktop: %s\n",
                QJsonDocument(first).toJson(QJsonDocument::Compact).constData());
}

Browser::~Browser()
{
    node.closeWriteChannel();
    // With its input closed the script gets 20 s to end by itself before it is killed.
    if (!node.waitForFinished(20000)) {
        node.kill();
        node.waitForFinished(5000);
    }
}

void Browser::send(const QJsonObject &command)
{
    // Compact JSON contains no line breaks, so the newline marks the end of one command.
    node.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + "\n");
    node.waitForBytesWritten(5000);
}

QJsonObject Browser::next(int timeout_ms)
{
    const double deadline = now_ms() + timeout_ms;
    while (!node.canReadLine()) {
        // Checked only when no full line is buffered, so a line written just before the script
        // ended is still returned. The short wait below lets both conditions be tested again about
        // every 100 ms.
        if (node.state() == QProcess::NotRunning || now_ms() > deadline)
            return {};
        node.waitForReadyRead(100);
    }
    return QJsonDocument::fromJson(node.readLine()).object();
}

// The tool must stay first, as the report takes entry 0 for it. The names matter too: measure()
// looks for "the tool" and tiger_index() for "TigerVNC" at their start. The tool's anchor kind is
// not used.
std::vector<Candidate> Candidate::all()
{
    return {
        {true, FloorRun::Kind::Physical, "the tool", {}},
        {false, FloorRun::Kind::Described, "the description's lines", {}},
        {false, FloorRun::Kind::DescribedXdamage, "the same with XDAMAGE", {}},
        {false, FloorRun::Kind::Tiger, "TigerVNC's x0vncserver", {}},
    };
}

void Candidate::keep_named(std::vector<Candidate> &candidates, const QString &wanted)
{
    const QStringList names = wanted.split(',');
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](const Candidate &c) {
                                        return std::none_of(names.begin(), names.end(), [&](const QString &w) {
                                            return c.name.startsWith(w, Qt::CaseInsensitive) ||
                                                   c.name.startsWith("the " + w, Qt::CaseInsensitive);
                                        });
                                    }),
                     candidates.end());
}

ServerUnderTest::ServerUnderTest(const Desktop &desktop, const Candidate &candidate)
{
    if (candidate.tool) {
        tool = std::make_unique<ToolRun>();
        tool->start(desktop);
        const double start = now_ms();
        while (!tool->poll() && now_ms() - start < 60000)
            ::usleep(1000);
        if (tool->ready_ms < 0)
            return;
        password = desktop.copy_password(QString::number(tool->window)).trimmed();
        url = tool->url;
        web_port = tool->web_port;
        fprintf(stderr, "the tool: %s, password of %d characters\n", qPrintable(url), int(password.size()));
        return;
    }
    floor = std::make_unique<FloorRun>();
    floor->flags = candidate.flags;
    floor->prepare(desktop, free_port(), free_port(), candidate.anchor);
    floor->launch();
    const double start = now_ms();
    while (!floor->poll() && now_ms() - start < 60000)
        ::usleep(1000);
    if (floor->ready_ms < 0)
        return;
    password = "1234567";
    web_port = floor->web_port;
    // the partner's browser is set as the tool's address sets it
    url = QString("https://127.0.0.1:%1/vnc.html%2").arg(floor->web_port).arg(Announcer::CLIENT_SETTINGS);
}

ServerUnderTest::~ServerUnderTest()
{
    // A tool whose window never appeared is not closed this way; a floor is stopped whether or not
    // it became ready.
    if (tool && tool->window)
        tool->close();
    if (floor)
        floor->stop();
}

// Takes a snapshot of CPU time per process; two of them go to used(). Keyed by pid because several
// processes can share a name.
std::map<pid_t, ServerUnderTest::ProcessCpu> ServerUnderTest::cpu_ms() const
{
    std::vector<pid_t> processes;
    if (tool) {
        processes = SharingRun::marked_by(tool->process->processId());
        // The launcher is added by hand to the processes marked as its own, so its share can be
        // told apart by name.
        processes.push_back(static_cast<pid_t>(tool->process->processId()));
    } else {
        processes = floor->processes();
    }
    std::map<pid_t, ProcessCpu> by_pid;
    for (pid_t pid : processes) {
        const QString name =
            QString::fromStdString(ProcessTable::read_file("/proc/" + std::to_string(pid) + "/comm")).trimmed();
        // The :: picks the free function over this method of the same name. A process with a
        // negative reading is left out.
        const double ms = ::cpu_ms(pid);
        if (ms >= 0)
            by_pid[pid] = {name, ms};
    }
    return by_pid;
}

// Sums the growth per process name. A process missing from the first snapshot counts from 0, and
// one missing from the second is dropped. If one process goes from 100 to 130 ms and a new one of
// the same name has 20 ms, the name gets 50 ms.
std::map<QString, double> ServerUnderTest::used(const std::map<pid_t, ProcessCpu> &before,
                                                const std::map<pid_t, ProcessCpu> &after)
{
    std::map<QString, double> by_name;
    for (const auto &[pid, now] : after) {
        const auto was = before.find(pid);
        by_name[now.name] += now.ms - (was == before.end() ? 0 : was->second.ms);
    }
    return by_name;
}
