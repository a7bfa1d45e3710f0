/*
 * Backs the editor tests with a shared EditorSession, records of SYS_END calls and board-failure
 * messages in place of dialogs, timers that act on the next modal widget, and a FakeBoard standing
 * in for the nine board functions. Session returns the live main window's session when
 * NewMainWindow has made one, otherwise a session of the tests' own that ResetSession replaces.
 * Init installs the handlers whose records SysEndCount and OkMessages return and ClearRecords
 * empties. FakeBoard::Install points the fake functions at one board; each fake call is appended
 * to its calls list before it reaches the board.
 */
#include "EditorTestSupport.h"
#include "FakeFunctions.h"

#include "BoardFailure.h"
#include "ChildWindows.h"
#include "Fonts.h"
#include "ProgramFolder.h"
#include "PylBase.h"
#include "PylMsgBox.h"
#include "SysEnd.h"
#include "Twips.h"
#include "USB_HZP71_DLLADD.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <memory>

namespace EditorTest {
namespace {
int g_sysEnds = 0;
QStringList g_messages;
// The board every fake function reaches; they need one installed, and it is null once the
// installed board is destroyed.
FakeBoard* g_board = nullptr;
std::unique_ptr<EditorSession> g_session;
// A QPointer, so it turns null when the window is deleted and Session falls back to the tests' own
// session.
QPointer<PylBase> g_main;
}  // namespace

EditorSession& Session() {
    if (g_main) return g_main->Session();
    if (!g_session) ResetSession();
    return *g_session;
}

// Drops any earlier test's state; while a main window lives, UseTestScreen still sets that
// window's session, not this new one.
void ResetSession() {
    g_session = std::make_unique<EditorSession>(EditorWindowKinds());
    g_session->State_Init();
    UseTestScreen();
}

void UseTestScreen() {
    const Twips::ScreenSize screen = Twips::PrimaryScreen();
    EditorSession& s = Session();
    s.ScreenH = screen.height;
    s.ScreenW = screen.width;
}

// From here on, Session returns this window's session, which then gets the primary screen's size.
PylBase* NewMainWindow(WindowKinds kinds) {
    auto* base = new PylBase(std::move(kinds));
    g_main = base;
    UseTestScreen();
    return base;
}

// The second wait is armed only once the first modal has been clicked at (5, 5), so it answers the
// modal that follows; both waits are set before Startup runs.
bool StartUp(PylBase* base, bool answerYes) {
    WhenModal([answerYes](QWidget* opening) {
        QTest::mouseClick(opening, Qt::LeftButton, {}, QPoint(5, 5));
        WhenModal([answerYes](QWidget* w) {
            if (auto* box = qobject_cast<PylMsgBox*>(w))
                QTest::mouseClick(answerYes ? box->Yes : box->No, Qt::LeftButton);
        });
    });
    return base->Startup();
}

void Init() {
    SetProgramFolder(QStringLiteral(PYL71_BIN_DIR));
    Fonts_Install();
    ResetSession();
    SetSysEndHandlerForTest([] { ++g_sysEnds; });
    // As the program does, with the message recorded instead of shown.
    SetBoardFailedHandler([](const QString& title, const QString& text) {
        // The title and text are joined by '|': title "A" and text "B" give "A|B".
        g_messages << title + "|" + text;
        SYS_END();
    });
}

int SysEndCount() { return g_sysEnds; }
QStringList OkMessages() { return g_messages; }
// Clears only the records; the session and any installed board stay as they are.
void ClearRecords() {
    g_sysEnds = 0;
    g_messages.clear();
}

namespace {
// Kept as QPointer, so timers that have already deleted themselves read as null.
std::vector<QPointer<QTimer>>& ModalWaits() {
    static std::vector<QPointer<QTimer>> waits;
    return waits;
}
}  // namespace

// Every 5 ms looks for a visible active modal; when tryAction returns true, the wait ends and the
// modal is hidden after timeoutMs if still shown, so a modal left open cannot block the test;
// false restarts the poll for another modal, and after timeoutMs without success the timer deletes
// itself.
void WhenModalWidget(std::function<bool(QWidget*)> tryAction, int timeoutMs) {
    auto* poll = new QTimer(qApp);
    ModalWaits().emplace_back(poll);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, started, tryAction, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            QPointer<QWidget> guard(modal);
            // Stopped while the action runs, since a click can open a nested modal loop inside
            // which the timer would fire again.
            poll->stop();
            if (tryAction(modal)) {
                poll->deleteLater();
                QTimer::singleShot(timeoutMs, qApp, [guard] {
                    if (guard && guard->isVisible()) guard->hide();
                });
                return;
            }
            poll->start();  // another kind: wait on
        }
        if (started->elapsed() > timeoutMs) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(5);
}

void CancelModalWaits() {
    // Deleting the null pointer of a timer already gone does nothing; timers only marked with
    // deleteLater are deleted now.
    for (QPointer<QTimer>& p : ModalWaits()) delete p.data();
    ModalWaits().clear();
}

bool CloseFrame(ChildWindow* window) {
    if (!window || !window->Frame()) return false;
    QPointer<QMdiSubWindow> frame = window->Frame();
    frame->close();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // False for a missing window or frame, or when the frame is still visible after 5 s; deferred
    // deletes run first, so a frame deleted on close reads as null at once.
    return QTest::qWaitFor([&] { return frame.isNull() || !frame->isVisible(); }, 5000);
}

// The nine functions, reaching the installed FakeBoard.
namespace {
using Call = FakeBoard::Call;

// Static functions with the board API's signatures; each logs a Call of kind, address or argument,
// and value, then forwards to g_board, ignoring the handle.
struct Fake {
    static int32_t F_ReadWord(intptr_t, uint32_t address, uint16_t* word) {
        FakeBoard& b = *g_board;
        b.calls.push_back({Call::ReadWord, address, 0});
        const uint16_t value = b.ReadWord(address);
        // Outside the chip, the caller's word is left unwritten, though the call still reports 1.
        if (FakeBoard::InChip(address)) *word = value;
        return 1;
    }

    static int32_t F_WriteWord(intptr_t, uint32_t address, uint32_t value) {
        FakeBoard& b = *g_board;
        // The logged value keeps the low 16 bits: 0x12345 is logged as 0x2345.
        b.calls.push_back({Call::WriteWord, address, value & 0xFFFF});
        b.WriteWord(address, static_cast<uint16_t>(value));
        return 1;
    }

    static int32_t F_ReadByte(intptr_t, int32_t address, uint8_t* byte) {
        FakeBoard& b = *g_board;
        b.calls.push_back({Call::ReadByte, static_cast<uint32_t>(address), 0});
        const uint8_t value = b.ReadByte(static_cast<uint32_t>(address));
        if (static_cast<uint32_t>(address) < b.chip.size()) *byte = value;
        return 1;
    }

    static int32_t F_WriteByte(intptr_t, int32_t address, uint32_t value) {
        FakeBoard& b = *g_board;
        b.calls.push_back({Call::WriteByte, static_cast<uint32_t>(address), value & 0xFF});
        b.WriteByte(static_cast<uint32_t>(address), static_cast<uint8_t>(value));
        return 1;
    }

    static int32_t F_Close(intptr_t handle) {
        g_board->calls.push_back({Call::Close, static_cast<uint32_t>(handle), 0});
        return 1;
    }

    static intptr_t F_Open(int32_t index) {
        g_board->calls.push_back({Call::Open, static_cast<uint32_t>(index), 0});
        return g_board->openResult;
    }

    static int32_t F_Count() {
        g_board->calls.push_back({Call::Count, 0, 0});
        return g_board->count;
    }

    // Not logged, and always 0.
    static int32_t F_LastError() { return 0; }

    static int32_t F_Version() {
        g_board->calls.push_back({Call::Version, 0, 0});
        return g_board->version;
    }
};

// Built once; Install hands its address to the wrapper.
const USB_HZP71_DLLADD::Functions kFake = EditorTest::FakeFunctions<Fake>();
}  // namespace

FakeBoard::FakeBoard() = default;

// Only the installed board uninstalls, so destroying any other board leaves the fake in place.
FakeBoard::~FakeBoard() {
    if (g_board == this) {
        g_board = nullptr;
        USB_HZP71_DLLADD::USB_HZP71_SetFunctionsForTest(nullptr);
    }
}

void FakeBoard::Install() {
    g_board = this;
    USB_HZP71_DLLADD::USB_HZP71_SetFunctionsForTest(&kFake);
}

size_t FakeBoard::CountCalls(Call::Kind kind) const {
    size_t n = 0;
    for (const Call& c : calls) n += c.kind == kind;
    return n;
}

std::vector<FakeBoard::Call> FakeBoard::CallsOf(Call::Kind kind) const {
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.kind == kind) out.push_back(c);
    return out;
}

}  // namespace EditorTest
