// The password window and its application loop.
#include "ui_app.h"

#include "addressnotice.h"
#include "partnerdesk.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Plain pointers: when the toolkit itself ends the program with exit() (a
// lost X connection), nothing may destroy them against the dead connection.
QApplication *application = nullptr;
UIApp *prepared_window = nullptr;
QTimer *duty_timer = nullptr;
void (*fatal_hook)() = nullptr;
QtMessageHandler previous_handler = nullptr;

void message_handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        if (previous_handler)
            previous_handler(type, context, message);
        return;
    }
    // The toolkit gives up (no connection to the display): end the sharing,
    // say so, and leave with a plain failure instead of an abort.
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (fatal_hook)
        fatal_hook();
    std::fprintf(stderr, "Не удалось показать окно: нет связи с X-сервером.\n");
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

UIApp::UIApp(const std::string &password)
{
    setupUi(this);
    set_password(password);
    // selectable and copyable, not editable
    this->password->setReadOnly(true);
    this->password->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // shown as text to select and copy, not as a field to type in: no caret
    this->password->setCursorWidth(0);
}

void UIApp::set_password(const std::string &password)
{
    this->password->setPlainText(QString::fromStdString(password));
}

void UIApp::set_fatal_hook(void (*hook)())
{
    fatal_hook = hook;
    QtMessageHandler installed = qInstallMessageHandler(message_handler);
    if (installed != message_handler)
        previous_handler = installed;
}

void UIApp::prepare(int &argc, char **argv)
{
    // The window is drawn in software; loading the OpenGL stack (Mesa, LLVM)
    // would only cost start-up time and memory. A user's own choice stands.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    if (!QCoreApplication::instance())
        application = new QApplication(argc, argv);
    if (!prepared_window) {
        prepared_window = new UIApp(std::string());
        // Style sheets, fonts and the native window are ready before the
        // servers are, so that showing the window is a plain map; it is
        // painted once, when it is shown.
        prepared_window->ensurePolished();
        prepared_window->winId();
    }
}

void UIApp::start(const std::string &password, int close_fd, const std::vector<int> &watch_fds,
                  const std::function<NextDuty()> &duty, const Companion &companion)
{
    static int default_argc = 1;
    static char name[] = "veskor-share";
    static char *default_argv[] = {name, nullptr};
    prepare(default_argc, default_argv);
    prepared_window->set_password(password);

    std::unique_ptr<QSocketNotifier> closer;
    std::vector<std::unique_ptr<QSocketNotifier>> watchers;
    if (close_fd >= 0) {
        closer = std::make_unique<QSocketNotifier>(close_fd, QSocketNotifier::Read);
        QObject::connect(closer.get(), &QSocketNotifier::activated, prepared_window, &QWidget::close);
    }
    QTimer later;
    later.setSingleShot(true);
    duty_timer = &later;
    const auto run_duty = [&] {
        const NextDuty next = duty();
        if (next.kind == NextDuty::Kind::Close)
            prepared_window->close();
        else if (next.kind == NextDuty::Kind::After)
            later.start(static_cast<int>(next.ms));
        else
            later.stop();
    };
    if (duty) {
        for (int fd : watch_fds) {
            watchers.push_back(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read));
            QObject::connect(watchers.back().get(), &QSocketNotifier::activated, run_duty);
        }
        QObject::connect(&later, &QTimer::timeout, run_duty);
    }
    // shown first: the user waits for the window, the partner is not in yet
    prepared_window->show();
    if (companion.shown)
        companion.shown();
    QApplication::exec();
    if (companion.closing)
        companion.closing();
    watchers.clear();
    closer.reset();
    duty_timer = nullptr;
    release();
}

void UIApp::wake_duty()
{
    if (duty_timer)
        duty_timer->start(0);
}

void UIApp::show_password(const std::string &password)
{
    if (prepared_window)
        prepared_window->set_password(password);
}

void UIApp::release()
{
    PartnerDesk::release();
    AddressNotice::release();
    delete prepared_window;
    prepared_window = nullptr;
    delete application;
    application = nullptr;
}
