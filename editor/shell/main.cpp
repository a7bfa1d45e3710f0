// PylEditor71J: the editor for the HZP71 chip on the PYL-71USB-QRS board.
#include "BoardFailure.h"
#include "Language.h"
#include "Options.h"
#include "ProgramFolder.h"
#include "USB_HZP71_Board.h"
#include "Fonts.h"
#include "OkMessage.h"
#include "PylBase.h"
#include "SysEnd.h"
#include "Twips.h"

#include <QCoreApplication>
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {
bool SetEnvironment(const char* name, const std::string& value) {
    return ::setenv(name, value.c_str(), 1) == 0;
}
}  // namespace

int main(int argc, char** argv) {
    // The command line is answered before Qt starts, so that it needs no display.
    const EditorOptions options =
        ParseEditorOptions(std::vector<std::string>(argv + 1, argv + argc));
    std::string error = options.error;
    const std::optional<Language> language =
        error.empty() ? ChosenLanguage(options, std::getenv("PYL71_LANG"), error) : std::nullopt;
    if (!error.empty()) {
        std::fprintf(stderr, "PylEditor71J: %s\n(PylEditor71J --help tells the options)\n",
                     error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(EditorUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("PylEditor71J %s\n", PYL71_VERSION);
        return 0;
    }
    // --port: the library lists the named port after the USB boards; the editor
    // opens that last board.
    if (options.port) {
        const char* extra = std::getenv("PYL71_PORTS");
        const std::string ports = extra != nullptr && *extra != '\0'
                                      ? std::string(extra) + ":" + *options.port
                                      : *options.port;
        if (!SetEnvironment("PYL71_PORTS", ports)) {
            std::perror("PylEditor71J: PYL71_PORTS");
            return 1;
        }
        SetBoardChoice(kLastListedBoard);
    } else if (options.board) {
        SetBoardChoice(*options.board);
    }

    QApplication app(argc, argv);
    if (language && !SetLanguage(*language))
        std::fprintf(stderr, "PylEditor71J: %s not found in %s; the texts stay Japanese\n",
                     kEnglishTranslationFile, qPrintable(ProgramFolder()));
    QApplication::setApplicationName(QStringLiteral("PylEditor71J"));
    // The quit question decides when the program ends, not the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);

    // 1-3. The two faces; a missing file ends the program.
    if (!Fonts_Install()) {
        OkMessage(
            QStringLiteral("PYLeditor71J"),
            QCoreApplication::translate(
                "main", "フォントファイルが見つかりません。再度インストールを行なってください。"));
        return 1;
    }

    // A board that cannot be used: its message, then the program's ending (status 1).
    SetBoardFailedHandler([](const QString& title, const QString& text) {
        OkMessage(title, text);
        SYS_END(1);
    });

    PylBase base;

    // 4. Screen size in twips and the frame's size and place.
    EditorSession& session = base.Session();
    const Twips::ScreenSize screen = Twips::PrimaryScreen();
    session.ScreenH = screen.height;
    session.ScreenW = screen.width;
    const PylBase::FramePlace place = PylBase::FramePlaceFor(session.ScreenH, session.ScreenW);
    base.resize(Twips::Size(place.width, place.height));
    base.move(Twips::Point(place.left, place.top));

    if (!base.Startup()) return 1;
    return app.exec();
}
