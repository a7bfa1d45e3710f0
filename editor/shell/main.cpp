// PylEditor71J: the editor for the HZP71 chip on the PYL-71USB-QRS board.
#include "BoardFailure.h"
#include "Fonts.h"
#include "OkMessage.h"
#include "PylBase.h"
#include "SysEnd.h"
#include "Twips.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Answered before Qt starts, so that it needs no display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("PylEditor71J %s\n", PYL71_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("PylEditor71J"));
    // The quit question decides when the program ends, not the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);

    // 1-3. The two faces; a missing file ends the program.
    if (!Fonts_Install()) {
        OkMessage(QStringLiteral("PYLeditor71J"),
                  QStringLiteral(
                      "フォントファイルが見つかりません。再度インストールを行なってください。"));
        return 1;
    }

    // A board that cannot be used: its message, then the program's ending.
    SetBoardFailedHandler([](const QString& title, const QString& text) {
        OkMessage(title, text);
        SYS_END();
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
