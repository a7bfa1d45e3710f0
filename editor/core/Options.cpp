/*
 * Turns the argument list into EditorOptions in one pass, stopping at the first refused argument
 * with error set and the fields read so far kept. Options of the form --name=value are split at
 * the first '=' before matching; the value of the others is the next argument. Qt's own options
 * are skipped, along with their value where they take one, and anything else is refused.
 * ChosenLanguage then settles the language against PYL71_LANG, and EditorUsage holds the help
 * text.
 */
#include "Options.h"

#include <cctype>
#include <charconv>

namespace {

// Qt's own options that take a value; the value is skipped with them.
bool IsQtOptionWithValue(const std::string& name) {
    for (const char* o :
         {"-platform", "-display", "-style", "-stylesheet", "-geometry", "-qwindowgeometry",
          "-qwindowtitle", "-platformpluginpath", "-platformtheme", "-plugin", "-session"})
        if (name == o) return true;
    return false;
}

bool IsQtFlag(const std::string& name) {
    return name == "-reverse" || name == "-widgetcount" || name == "-nograb" || name == "-dograb";
}

std::optional<Language> LanguageNamed(const std::string& name) {
    if (name == "ja") return Language::Japanese;
    if (name == "en") return Language::English;
    return std::nullopt;
}

// A board on another machine; the library checks the rest of the URL when it
// opens the port.
bool IsNetworkUrl(const std::string& name) {
    std::string scheme = name.substr(0, name.find("://"));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.find("://") != std::string::npos && (scheme == "socket" || scheme == "rfc2217");
}

}  // namespace

EditorOptions ParseEditorOptions(const std::vector<std::string>& args) {
    EditorOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        // Only double-dash arguments are split: --board=2 gives arg "--board" and value "2", while
        // a single-dash argument containing '=' is not split and matches nothing.
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            // The next argument is taken as the value whatever it looks like, and the loop then
            // skips it.
            if (i + 1 < args.size()) return args[++i];
            o.error = arg + " needs a value";
            return std::nullopt;
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--lang") {
            const auto v = value();
            if (!v) return o;
            o.language = LanguageNamed(*v);
            if (!o.language) {
                o.error = "--lang takes en or ja, not '" + *v + "'";
                return o;
            }
        } else if (arg == "--board") {
            const auto v = value();
            if (!v) return o;
            int n = -1;
            const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
            // from_chars rejects a leading '+' or blank and stops at the first non-digit, so "2x"
            // leaves end short and is refused; "-1" parses but fails n < 0.
            if (v->empty() || ec != std::errc() || end != v->data() + v->size() || n < 0) {
                o.error = "--board takes a board number from 0, not '" + *v + "'";
                return o;
            }
            o.board = n;
        } else if (arg == "--port") {
            const auto v = value();
            if (!v) return o;
            if (v->empty() || (v->find(':') != std::string::npos && !IsNetworkUrl(*v))) {
                o.error =
                    "--port takes the path of a tty (without ':'), or socket://HOST:PORT "
                    "or rfc2217://HOST:PORT";
                return o;
            }
            o.port = *v;
        } else if (!inlineValue && IsQtOptionWithValue(arg) && i + 1 < args.size()) {
            ++i;
        } else if (!inlineValue && IsQtFlag(arg)) {
        } else {
            o.error = "unknown option " + args[i];
            return o;
        }
        // This is checked after the branch, so --help=x has already set help and is then refused.
        if (inlineValue && (arg == "--help" || arg == "-h" || arg == "--version")) {
            o.error = arg + " takes no value";
            return o;
        }
    }
    // Giving both options is refused only after the whole list has been read.
    if (o.board && o.port) o.error = "--board and --port name the board twice: give one of them";
    return o;
}

std::optional<Language> ChosenLanguage(const EditorOptions& options, const char* environment,
                                       std::string& error) {
    if (options.language) return options.language;
    // An unset or empty PYL71_LANG means Japanese; an unknown value sets error and returns
    // nothing.
    if (environment == nullptr || *environment == '\0') return Language::Japanese;
    const auto language = LanguageNamed(environment);
    if (!language) error = "PYL71_LANG takes en or ja, not '" + std::string(environment) + "'";
    return language;
}

std::string EditorUsage() {
    return R"(Usage: PylEditor71J [--lang en|ja] [--board N | --port NAME]

The editor of the HZP71 chip on the PYL-71USB-QRS board.

Options:
  --lang en|ja    the language of the editor's windows (default: PYL71_LANG,
                  else Japanese, whatever the locale)
  --board N       the board to open, counting from 0 (default 0)
  --port NAME     the board on the tty NAME, or on the network port
                  socket://HOST:PORT or rfc2217://HOST:PORT; the library
                  finds it through PYL71_PORTS
  --help, -h      this text
  --version       the editor's version

Exit status: 0 ended by the user, 1 the board or the fonts could not be used,
2 wrong command line.
)";
}
