// The keyboard after start-up and after each kind of modal window: the frame is
// active and the child window that had the keyboard has it again. Runs on any
// platform; under Xvfb (QT_QPA_PLATFORM=xcb) with and without a window manager it
// checks what the offscreen platform would do by itself.
#include "ChildWindows.h"
#include "EditorTestSupport.h"
#include "PylBase.h"
#include "PylJMsg.h"
#include "PylMsgBox.h"
#include "PylOpning.h"
#include "PylWWin.h"
#include "Twips.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QtTest>

using EditorTest::Session;

using EditorTest::FakeBoard;

namespace {
// Checks that after start-up, and after each of four kinds of modal window, the main window is
// active and the child window that had the keyboard has it again. HasKeyboard needs three things
// at once: the focus inside that child's frame, the main window active, and that frame the MDI
// area's active child. Where describes the actual state for failure messages. CloseNextModal arms
// a wait that dismisses the next modal window, so each data row arms it before opening its window.
bool HasKeyboard(ChildWindow* w) {
    QWidget* f = QApplication::focusWidget();
    return w && w->Frame() && f && (f == w->Frame() || w->Frame()->isAncestorOf(f)) &&
           QApplication::activeWindow() == Session().MainWindow &&
           Session().MdiArea->activeSubWindow() == w->Frame();
}

QByteArray Where() {
    QWidget* f = QApplication::focusWidget();
    QWidget* a = QApplication::activeWindow();
    QMdiSubWindow* sub = Session().MdiArea->activeSubWindow();
    return QStringLiteral("active window %1, active child %2, focus %3")
        .arg(a ? a->windowTitle() : QStringLiteral("none"),
             sub ? sub->windowTitle() : QStringLiteral("none"),
             f ? QString::fromLatin1(f->metaObject()->className()) + " in " +
                     f->window()->windowTitle()
               : QStringLiteral("none"))
        .toUtf8();
}

// Closes the next modal window the way its user would.
void CloseNextModal() {
    // A message box is answered with its No button and the write window with Cancel; anything else
    // gets a click near its top-left corner at (5, 5).
    EditorTest::WhenModal([](QWidget* w) {
        if (auto* box = qobject_cast<PylMsgBox*>(w))
            QTest::mouseClick(box->No, Qt::LeftButton);
        else if (w == &PylWWin::Get())
            QTest::mouseClick(PylWWin::Get().CancelButton(), Qt::LeftButton);
        else
            QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));  // notice, opening window
    });
}
}  // namespace

class TestFocus : public QObject {
    Q_OBJECT
    FakeBoard m_board;
    PylBase* m_base = nullptr;

private Q_SLOTS:
    void initTestCase() {
        EditorTest::Init();
        m_board.Install();
        m_base = EditorTest::NewMainWindow();
        m_base->resize(Twips::Size(19300, 12000));
        // The opening window comes first; the handler clicks it and then arms the wait for the
        // question shown after it, so Startup can return.
        EditorTest::WhenModal([](QWidget* opening) {
            QTest::mouseClick(opening, Qt::LeftButton, {}, QPoint(5, 5));
            CloseNextModal();
        });
        QVERIFY(m_base->Startup());
        m_base->Timer1()->stop();
    }
    void cleanupTestCase() { delete m_base; }

    void startUpLeavesTheKeyboardWithTheWindowInFront() {
        QTRY_VERIFY2_WITH_TIMEOUT(HasKeyboard(Session().GmWin), Where(), 5000);
    }

    void keyboardComesBackAfterAModalWindow_data() {
        QTest::addColumn<QString>("modal");
        QTest::newRow("question") << "question";
        QTest::newRow("write dialog") << "write";
        QTest::newRow("notice") << "notice";
        QTest::newRow("version window") << "version";
    }
    void keyboardComesBackAfterAModalWindow() {
        QFETCH(QString, modal);
        // A child other than GmWin, which start-up leaves in front, so the test only passes if
        // focus goes back to the window that held it before.
        ChildWindow* had = Session().Reg16Win;
        had->FocusWindow();
        QTRY_VERIFY2_WITH_TIMEOUT(HasKeyboard(had), Where(), 5000);
        // Armed before the row's window opens, because the code that opens a modal window waits
        // until it is closed.
        CloseNextModal();
        if (modal == "question") {
            m_base->ResetSW_DblClick();
        } else if (modal == "write") {
            PylWWin& w = PylWWin::Get();
            w.Wdata = QStringLiteral("0000");
            w.Form_Setup();
            w.ShowModal();
        } else if (modal == "notice") {
            Notice_Show(QStringLiteral("このレジスタは、リード専用です"));
        } else {
            m_base->VersionSW_Click();
        }
        QTRY_VERIFY2_WITH_TIMEOUT(HasKeyboard(had), Where(), 5000);
        // Puts GmWin back in front, as start-up left it.
        Session().GmWin->FocusWindow();
    }
};

QTEST_MAIN(TestFocus)
#include "tst_Focus.moc"
