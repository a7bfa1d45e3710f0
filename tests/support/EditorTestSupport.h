// Support for the editor's Qt tests.
//
//   EditorTest::Init();         // program folder = build/bin, fonts loaded, SYS_END
//                               // and the board's failure messages recorded
//   EditorTest::Session();      // the session windows are made with: the newest
//                               // main window's, else the tests' own
//   EditorTest::ResetSession(); // the tests' own session afresh (start-up colours)
//   EditorTest::NewMainWindow([kinds]);             // a main window (owns its session)
//   EditorTest::StartUp(base, answerYes);           // its start-up, dialogs answered
//   EditorTest::FakeBoard board; board.Install();   // in-process fake of the wrapper
//   EditorTest::WhenModal([](QWidget* w) { ... }); // acts on the next modal dialog
//   EditorTest::Open<W>(area, tag);                 // a child window framed in an MDI area
//   EditorTest::CloseFrame(window);                 // closed by its close box, frame gone
#pragma once
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

class ChildWindow;
class PylBase;

#include "EditorSession.h"
#include "WindowKinds.h"
#include "WrapperCache.h"

namespace EditorTest {

// Call once per test program (initTestCase). Safe to call again.
void Init();

// The session the tests' windows are made with: that of the newest main window
// from NewMainWindow while it lives, else the tests' own.
EditorSession& Session();
// Makes the tests' own session afresh: start-up colours, the test screen, no
// windows. Windows still open keep the old one; close them first.
void ResetSession();
// The session's screen size as the program's start-up reads it (the primary
// screen in twips).
void UseTestScreen();
// A main window with the given window kinds (the editor's own by default) on the
// test screen, not yet started; the caller deletes it.
PylBase* NewMainWindow(WindowKinds kinds = EditorWindowKinds());
// Runs base's start-up with the opening window clicked away and the start-up
// question answered Yes or No; false when the start-up ended the program.
bool StartUp(PylBase* base, bool answerYes);

// What the code under test asked for instead of ending or showing a message box.
int SysEndCount();
QStringList OkMessages();  // "title|text"
void ClearRecords();

// Runs action on the next modal widget of kind T (QApplication::activeModalWidget)
// as soon as it is shown; other modal widgets are left alone, so this also
// works from inside the nested loop of a modal showing. If none appears within
// timeoutMs, nothing is done; if the modal widget is still open timeoutMs after
// the action, it is hidden so that a test cannot hang. Returns immediately; the
// action runs from the event loop.
void WhenModalWidget(std::function<bool(QWidget*)> tryAction, int timeoutMs);
template <class T = QWidget>
void WhenModal(std::type_identity_t<std::function<void(T*)>> action, int timeoutMs = 5000) {
    WhenModalWidget(
        [action](QWidget* w) {
            T* t = qobject_cast<T*>(w);
            if (t) action(t);
            return t != nullptr;
        },
        timeoutMs);
}
// Ends every WhenModal still waiting (from cleanup()), so that none outlives its test.
void CancelModalWaits();

// Opens a child window of kind W in area as the main window does: framed with
// a close box, set up, shown and focused.
template <class W>
W* Open(QMdiArea* area, const QString& tag = QString()) {
    auto* w = new W(Session());
    if (!tag.isNull()) w->Tag = tag;
    QMdiSubWindow* frame =
        area->addSubWindow(w, Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                  Qt::WindowCloseButtonHint);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    w->Form_Setup();
    frame->move(0, 0);
    frame->show();
    w->FocusWindow();
    return w;
}

// Closes a child window's frame as its close box does; true once the frame is gone.
bool CloseFrame(ChildWindow* window);

// A board behind the wrapper's nine functions, in this process, with the
// wrapper's copy of the chip (WrapperCache.h). Every call is logged.
class FakeBoard : public pyl71test::WrapperCache {
public:
    struct Call {
        enum Kind { WriteWord, ReadWord, ReadByte, WriteByte, Open, Close, Count, Version } kind;
        uint32_t address;
        uint32_t value;
    };

    FakeBoard();
    ~FakeBoard();    // restores the real library binding
    void Install();  // the editor's calls now reach this board

    int32_t version = 0x0100;
    int32_t count = 1;
    intptr_t openResult = 0x1000;

    std::vector<Call> calls;

    size_t CountCalls(Call::Kind kind) const;
    std::vector<Call> CallsOf(Call::Kind kind) const;
};

}  // namespace EditorTest
