// The command line: the tool's own --help and --version, the toolkit's standard options, and nothing else.
#include "arguments.h"

#include <algorithm>
#include <iterator>

// Decides from the command line whether to run, show the help or the version, or refuse, and what
// partners may do. parse() goes through the arguments once, matching the tool's own options by
// their whole text and the toolkit's by name against two tables; any other option is refused. It
// prints nothing and leaves argv as it was, so the caller acts on the result and shows USAGE or
// the refusal.
const char *const Arguments::USAGE =
    "Использование: veskor-share [--view-only | --ask] [--help] [--version] [стандартные параметры Qt,\n"
    "                            например -display :0]\n"
    "\n"
    "Показывает рабочий стол X11 удалённому партнёру через браузер. Программа создаёт\n"
    "одноразовый пароль из семи цифр, запускает x11vnc на дисплее пользователя (только\n"
    "для локальных подключений) и прокси websockify с TLS, который отдаёт клиент noVNC,\n"
    "и показывает пароль в небольшом окне. Адрес для партнёра выводится на стандартный\n"
    "вывод. Закрытие окна (или Ctrl-C) завершает доступ и все его процессы.\n"
    "\n"
    "  --view-only  партнёр только видит рабочий стол: его клавиши и мышь отбрасывает\n"
    "               сам сервер\n"
    "  --ask        партнёр, введший верный пароль, сначала только видит рабочий стол;\n"
    "               программа спрашивает, разрешить ли ему управление (без ответа\n"
    "               за 60 с — только просмотр)\n"
    "  --help       показать эту справку и выйти\n"
    "  --version    показать версию и выйти\n"
    "\n"
    "Без параметров партнёр, введший верный пароль, может управлять рабочим столом.\n"
    "Пока партнёр подключён, уведомление показывает его адрес и позволяет в любой\n"
    "момент перевести его в режим просмотра, вернуть управление или отключить.\n"
    "\n"
    "Подробности: man veskor-share\n";

namespace {

// The toolkit's standard options (QApplication, QGuiApplication, xcb).
const char *const TOOLKIT_OPTIONS_WITH_VALUE[] = {
    "display", "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowtitle",
    "qwindowicon", "style", "stylesheet", "session", "geometry", "fn", "font", "bg", "background", "fg",
    "foreground", "btn", "button", "name", "title", "visual", "ncols", "cmap", "im", "inputstyle"};
// These stand alone. A flag put in the table above by mistake would swallow the next argument:
// "-sync --ask" would lose its --ask.
const char *const TOOLKIT_FLAGS[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

bool listed(const std::string &name, const char *const *first, const char *const *last)
{
    return std::find_if(first, last, [&](const char *option) { return name == option; }) != last;
}

} // namespace

// The first argument that settles the matter wins: --help before an unknown option shows the help,
// after it the refusal stands. `refusal` is written only when the result is Refuse.
Arguments::Action Arguments::parse(int argc, char **argv, std::string &refusal, VncRunner::PartnerInput &partners)
{
    // Set before the loop, so the caller gets a defined value on every return.
    partners = VncRunner::PartnerInput::Control;
    int modes = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h")
            return Action::Help;
        if (argument == "--version")
            return Action::Version;
        if (argument == "--view-only" || argument == "--ask") {
            partners = argument == "--ask" ? VncRunner::PartnerInput::AskFirst : VncRunner::PartnerInput::ViewOnly;
            ++modes;
            continue;
        }
        if (argument.size() < 2 || argument[0] != '-')
            continue; // not an option; the toolkit passes it over
        // the toolkit takes "-name", "--name" and "-name=value" alike
        std::string name = argument.substr(argument[1] == '-' ? 2 : 1);
        // Noted before the name is cut at the "=", since the cut removes the evidence.
        // "--style=fusion" gives "style" with a value; "-style fusion" gives "style" without one.
        const bool has_value = name.find('=') != std::string::npos;
        name = name.substr(0, name.find('='));
        if (listed(name, std::begin(TOOLKIT_FLAGS), std::end(TOOLKIT_FLAGS)))
            continue;
        if (listed(name, std::begin(TOOLKIT_OPTIONS_WITH_VALUE), std::end(TOOLKIT_OPTIONS_WITH_VALUE))) {
            // The value is the next argument and is skipped unread, so it may begin with a dash:
            // in "-title --ask" the title is "--ask". If nothing follows, `i` passes argc and the
            // loop ends.
            if (!has_value)
                ++i;
            continue;
        }
        refusal = "Неизвестный параметр " + argument + ". Справка: veskor-share --help";
        return Action::Refuse;
    }
    // Counted by occurrence and checked only after the loop, so a --help or --version anywhere
    // after the two modes is still answered.
    if (modes > 1) {
        refusal = "Укажите только один из параметров --view-only и --ask. Справка: veskor-share --help";
        return Action::Refuse;
    }
    return Action::Run;
}
