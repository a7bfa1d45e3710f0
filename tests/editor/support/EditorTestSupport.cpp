/*
 * Gives the editor tests a shared set-up and a fake board. Init prepares fonts, state and the
 * screen size in twips, and routes program end and OK messages to recorders that SysEndCount and
 * OkMessages read back. WhenModal polls for a visible modal widget and runs an action on it from
 * inside that widget's own event loop. FakeBoard plugs nine functions into the wrapper's test
 * hook: each call is logged, writes go to `chip`, and reads come from `cache`, which is copied
 * from `chip` whenever address 0 is read. Only the board last installed is reached, through
 * g_board, so Install must run before the module's first wrapper call.
 */
#include "EditorTestSupport.h"

#include "EditorState.h"
#include "Fonts.h"
#include "OkMessage.h"
#include "ProgramFolder.h"
#include "PylBase.h"
#include "Twips.h"
#include "USB_HZP71_DLLADD.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <cmath>

namespace EditorTest {
namespace {
int g_sysEnds = 0;
QStringList g_messages;
FakeBoard* g_board = nullptr;
}  // namespace

void Init()
{
    SetProgramFolder(QStringLiteral(PYL71_BIN_DIR));
    Fonts_Install();
    State_Init();
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        // ScreenH keeps fractional twips, while ScreenW is rounded to a whole number.
        ScreenH = static_cast<float>(Twips::FromPx(s->geometry().height()));
        ScreenW = static_cast<int32_t>(std::lround(Twips::FromPx(s->geometry().width())));
    }
    // Program end is only counted, and each OK message is kept as title, '|' and text.
    SetSysEndHandlerForTest([] { ++g_sysEnds; });
    SetOkMessageHandlerForTest([](const QString& title, const QString& text) { g_messages << title + "|" + text; });
}

int SysEndCount() { return g_sysEnds; }
QStringList OkMessages() { return g_messages; }
void ClearRecords()
{
    g_sysEnds = 0;
    g_messages.clear();
}

// Call before the code that opens the modal, since the timer fires inside its loop. The timer is
// parented to qApp, and the shared start time survives lambda copies. If nothing shows within
// timeoutMs, the timer deletes itself and the action never runs; otherwise the widget is hidden
// timeoutMs after the action if still shown, and the guard skips a deleted one.
void WhenModal(std::function<void(QWidget*)> action, int timeoutMs)
{
    auto* poll = new QTimer(qApp);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, started, action, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            if (started->elapsed() > timeoutMs)
                poll->deleteLater(), poll->stop();
            return;
        }
        poll->stop();
        poll->deleteLater();
        QPointer<QWidget> guard(modal);
        action(modal);
        QTimer::singleShot(timeoutMs, qApp, [guard] {
            if (guard && guard->isVisible())
                guard->hide();
        });
    });
    poll->start(5);
}

// The nine functions, reaching the installed FakeBoard.
namespace {
using Call = FakeBoard::Call;

// Reading address 0 copies the whole chip into the copy first; words are little-endian from the
// copy, and an out-of-range address leaves *word untouched while still returning 1.
int32_t F_ReadWord(intptr_t, uint32_t address, uint16_t* word)
{
    FakeBoard& b = *g_board;
    b.calls.push_back({Call::ReadWord, address, 0});
    if (address == 0)
        b.cache = b.chip;
    if (address + 1 < b.cache.size())
        *word = static_cast<uint16_t>(b.cache[address] | (b.cache[address + 1] << 8));
    return 1;
}

// Writes go to `chip` only, so word reads see them after the next read of address 0.
int32_t F_WriteWord(intptr_t, uint32_t address, uint32_t value)
{
    FakeBoard& b = *g_board;
    b.calls.push_back({Call::WriteWord, address, value & 0xFFFF});
    if (address + 1 < b.chip.size()) {
        b.chip[address] = static_cast<uint8_t>(value & 0xFF);
        b.chip[address + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    }
    return 1;
}

// Address 1 shares the even address 0, so reading either byte refreshes the copy.
int32_t F_ReadByte(intptr_t, int32_t address, uint8_t* byte)
{
    FakeBoard& b = *g_board;
    b.calls.push_back({Call::ReadByte, static_cast<uint32_t>(address), 0});
    const uint32_t even = static_cast<uint32_t>(address) & ~1u;
    if (even == 0)
        b.cache = b.chip;
    if (static_cast<size_t>(address) < b.cache.size())
        *byte = b.cache[static_cast<size_t>(address)];
    return 1;
}

int32_t F_WriteByte(intptr_t, int32_t address, uint32_t value)
{
    FakeBoard& b = *g_board;
    b.calls.push_back({Call::WriteByte, static_cast<uint32_t>(address), value & 0xFF});
    if (static_cast<size_t>(address) < b.chip.size())
        b.chip[static_cast<size_t>(address)] = static_cast<uint8_t>(value);
    return 1;
}

int32_t F_Close(intptr_t handle)
{
    g_board->calls.push_back({Call::Close, static_cast<uint32_t>(handle), 0});
    return 1;
}

// Returns whatever the case put in openResult; the index is logged as the address.
intptr_t F_Open(int32_t index)
{
    g_board->calls.push_back({Call::Open, static_cast<uint32_t>(index), 0});
    return g_board->openResult;
}

int32_t F_Count()
{
    g_board->calls.push_back({Call::Count, 0, 0});
    return g_board->count;
}

// Always 0 and not logged.
int32_t F_LastError() { return 0; }

int32_t F_Version()
{
    g_board->calls.push_back({Call::Version, 0, 0});
    return g_board->version;
}

// Built once, before any Install, by an immediately invoked lambda.
const USB_HZP71_DLLADD::Functions kFake = [] {
    USB_HZP71_DLLADD::Functions f;
    f.PylWriteByte = F_WriteByte;
    f.PylWriteWord = F_WriteWord;
    f.PylReadByte = F_ReadByte;
    f.PylReadWord = F_ReadWord;
    f.PylCloseHandle = F_Close;
    f.PylOpenHandle = F_Open;
    f.PylCountDevice = F_Count;
    f.PylGetLastError = F_LastError;
    f.PylGetVersion = F_Version;
    return f;
}();
}  // namespace

FakeBoard::FakeBoard() = default;

// Only the installed board removes the table, so destroying another FakeBoard leaves the wrapper
// as it is.
FakeBoard::~FakeBoard()
{
    if (g_board == this) {
        g_board = nullptr;
        USB_HZP71_DLLADD::USB_HZP71_SetFunctionsForTest(nullptr);
    }
}

void FakeBoard::Install()
{
    g_board = this;
    USB_HZP71_DLLADD::USB_HZP71_SetFunctionsForTest(&kFake);
}

// Reads `chip`, not the copy; a + 1 must lie within `chip`.
uint16_t FakeBoard::Word(uint16_t a) const { return static_cast<uint16_t>(chip[a] | (chip[a + 1u] << 8)); }

void FakeBoard::SetWord(uint16_t a, uint16_t v)
{
    chip[a] = static_cast<uint8_t>(v & 0xFF);
    chip[a + 1u] = static_cast<uint8_t>(v >> 8);
}

// Counts calls of one kind in the log; CallsOf returns them in call order.
size_t FakeBoard::CountCalls(Call::Kind kind) const
{
    size_t n = 0;
    for (const Call& c : calls)
        n += c.kind == kind;
    return n;
}

std::vector<FakeBoard::Call> FakeBoard::CallsOf(Call::Kind kind) const
{
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.kind == kind)
            out.push_back(c);
    return out;
}

}  // namespace EditorTest
