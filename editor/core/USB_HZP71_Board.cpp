#include "USB_HZP71_Board.h"

#include "BoardFailure.h"
#include "RegTables.h"
#include "USB_HZP71_DLLADD.h"

#include <QCoreApplication>
#include <cstdlib>
#include <utility>

namespace Dll = USB_HZP71_DLLADD;

namespace {
void OpenFailed(int text) {
    BoardFailed(QCoreApplication::translate("BoardModule", " ご注意 "), BoardOpenText(text));
}
}  // namespace

QString BoardOpenText(int index) {
    switch (index) {
        case 0:
            return QCoreApplication::translate(
                "BoardModule",
                "ＤＬＬのバージョンが不適切です。Ｖｅｒ １．ｘｘ を使用してください。！");
        case 1:
            return QCoreApplication::translate(
                "BoardModule", "ＨＺＰ７１搭載ボードを、ＵＳＢスロットに発見できませんでした。！");
        case 3:
            return QCoreApplication::translate(
                "BoardModule",
                "ＨＺＰ７１搭載ボードのＵＳＢスロットが、正常にオープンできない状態にあります。！");
        default: return QString();
    }
}

QString OpenFailureReasonText(const QString& reason) {
    return QCoreApplication::translate("BoardModule", "理由: %1").arg(reason);
}

BoardModule::~BoardModule() {
    if (IsOpen()) Board_Close();
}

BoardModule::BoardModule(BoardModule&& other) noexcept
    : handle_(std::exchange(other.handle_, intptr_t{-1})),
      linkLost_(std::exchange(other.linkLost_, false)),
      loss_(std::exchange(other.loss_, LinkLoss{})) {}

BoardModule& BoardModule::operator=(BoardModule&& other) {
    if (this != &other) {
        if (IsOpen()) Board_Close();
        handle_ = std::exchange(other.handle_, intptr_t{-1});
        linkLost_ = std::exchange(other.linkLost_, false);
        loss_ = std::exchange(other.loss_, LinkLoss{});
    }
    return *this;
}

namespace {
int g_boardChoice = 0;

// The library's reasons for a failed call (its last-error values).
constexpr int32_t kNoAnswer = 6;        // the response did not come
constexpr int32_t kTimeoutFailed = 10;  // no answer, and the link could not be recovered
constexpr int32_t kLinkFailed = 11;     // the link failed earlier; nothing was sent

// The library's link events that end a link (the others concern an open).
bool EndsLink(int32_t event) {
    return event == static_cast<int32_t>(LinkLossKind::closed) ||
           event == static_cast<int32_t>(LinkLossKind::reset) ||
           event == static_cast<int32_t>(LinkLossKind::unplugged);
}
}  // namespace

std::chrono::milliseconds SilenceForLinkLost() {
    const char* set = std::getenv("PYL71_TEST_LINK_LOST_SILENCE_MS");
    if (set == nullptr || *set == '\0') return kSilenceForLinkLost;
    char* end = nullptr;
    const long ms = std::strtol(set, &end, 10);
    return *end == '\0' && ms > 0 ? std::chrono::milliseconds(ms) : kSilenceForLinkLost;
}

void SetBoardChoice(int index) { g_boardChoice = index; }
int BoardChoice() { return g_boardChoice; }

bool BoardModule::Checked(int32_t result) {
    if (result == 1) {
        unanswered_ = 0;
        return true;
    }
    if (linkLost_) return false;
    const int32_t error = Dll::PylGetLastError();
    // A closed connection or an unplugged board is known at once, without
    // waiting out the silence that a slow answer could give too.
    QString detail;
    const int32_t event = Dll::PylLinkEvent(handle_, detail);
    bool lost = EndsLink(event) || error == kTimeoutFailed || error == kLinkFailed;
    if (!lost && error == kNoAnswer) {
        const auto now = std::chrono::steady_clock::now();
        if (unanswered_++ == 0) firstUnanswered_ = now;
        lost = unanswered_ >= kUnansweredCalls && now - firstUnanswered_ >= SilenceForLinkLost();
    }
    if (lost) {
        linkLost_ = true;
        loss_.kind = EndsLink(event) ? static_cast<LinkLossKind>(event) : LinkLossKind::silence;
        loss_.detail = detail;
        loss_.when = QDateTime::currentDateTime();
        LinkLostNow();
    }
    return false;
}

void BoardModule::WriteWord(uint16_t address, uint16_t value) {
    if (linkLost_) return;
    Checked(Dll::PylWriteWord(handle_, address, value));
}

bool BoardModule::Board_Open() {
    const int32_t version = Dll::PylGetVersion();
    if (!Dll::LastBindFailure().isEmpty()) return false;
    // The version must carry 1 in bits 8 to 11: the third hex digit from the right.
    if (version < 0x100 || ((version >> 8) & 0xF) != 1) {
        OpenFailed(0);
        return false;
    }
    const int32_t count = Dll::PylCountDevice();
    if (count == 0) {
        OpenFailed(1);
        return false;
    }
    // -1 (too many boards to count) passes, as before; a chosen board past the
    // end of the list is not there.
    int32_t index = g_boardChoice;
    if (index == kLastListedBoard) index = count > 0 ? count - 1 : 0;
    if (count > 0 && index >= count) {
        OpenFailed(1);
        return false;
    }
    handle_ = Dll::PylOpenHandle(index);
    if (handle_ == -1) {
        // Text 3 as it stands, and below it why, when the library knows (another
        // program holds the port: which one).
        QString reason;
        Dll::PylLinkEvent(-1, reason);
        QString text = BoardOpenText(3);
        if (!reason.isEmpty()) text += QStringLiteral("\n\n") + OpenFailureReasonText(reason);
        BoardFailed(QCoreApplication::translate("BoardModule", " ご注意 "), text);
        return false;
    }
    return true;
}

void BoardModule::Board_Close() {
    Dll::PylCloseHandle(handle_);
    handle_ = -1;
    linkLost_ = false;
    loss_ = {};
    unanswered_ = 0;
}

void BoardModule::Chip_MemClear() {
    WriteWord(ChipMap::SCR, 0x0000);
    for (uint32_t a = 0x0000; a <= 0x02FE; a += 2) WriteWord(static_cast<uint16_t>(a), 0x0000);
    for (uint32_t a = 0x0400; a <= 0x05FE; a += 2) WriteWord(static_cast<uint16_t>(a), 0x0000);
    WriteWord(ChipMap::MSLR, 0x1FFF);
}

void BoardModule::Chip_RegInit() {
    WriteWord(ChipMap::SCR, 0x0000);
    WriteWord(ChipMap::SCR, 0x8000);
    WriteWord(ChipMap::BCR, 0x01C0);
    WriteWord(ChipMap::SCR, 0x0000);
    for (uint32_t a = 0x0320; a <= 0x033E; a += 2) WriteWord(static_cast<uint16_t>(a), 0x0000);
    WriteWord(ChipMap::MSLR, 0x1FFF);
    for (uint16_t a : {0x0344, 0x0346, 0x0348, 0x034A}) WriteWord(a, 0x0000);
    WriteWord(ChipMap::CCTR, 0x0101);
    for (int i = 0; i < 6; ++i) WriteWord(ChipMap::MESR, 0x0000);
}

int16_t FoldAddress(int16_t address) {
    return address < 0 ? static_cast<int16_t>(address + 0x8000) : address;
}

uint8_t BoardModule::Read_Byte(int16_t& address) {
    address = FoldAddress(address);
    uint8_t byte = 0;
    // Only the first address's word and addresses past the wrapper's copy reach
    // the board; with the link lost the copy answers the rest.
    const bool reachesBoard = address < 2 || address > 0x7FF;
    if (linkLost_ && reachesBoard) return byte;
    const int32_t result = Dll::PylReadByte(handle_, address, &byte);
    // A read from the copy says nothing about the board.
    if (reachesBoard) Checked(result);
    return byte;
}

uint8_t BoardModule::Read_Byte(int address) {
    int16_t a = static_cast<int16_t>(address);
    return Read_Byte(a);
}

bool BoardModule::RefillCopy() {
    if (linkLost_) return false;
    uint16_t discard = 0;
    return Checked(Dll::PylReadWord(handle_, 0, &discard));
}

QString BoardModule::Read_WordHex(int16_t& address) {
    address = FoldAddress(address);
    uint16_t word = 0;
    const bool reachesBoard = address == 0 || address > 0x7FE;
    if (linkLost_ && reachesBoard) {
        if (address == 0) word = word0_;  // the copy's first word, as last read
    } else {
        const int32_t result = Dll::PylReadWord(handle_, static_cast<uint32_t>(address), &word);
        // A read from the copy says nothing about the board.
        if (reachesBoard) Checked(result);
        if (address == 0) word0_ = word;
    }
    int32_t value = word;
    if (value < 0 || value > 0xFFFF) value = 0xFFFF;
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

QString BoardModule::Read_WordHex(int address) {
    int16_t a = static_cast<int16_t>(address);
    return Read_WordHex(a);
}

bool BoardModule::Write_Byte(int16_t& address, uint8_t& value) {
    address = FoldAddress(address);
    if (linkLost_) return false;
    return Checked(Dll::PylWriteByte(handle_, address, value));
}

bool BoardModule::Write_Byte(int address, uint8_t value) {
    int16_t a = static_cast<int16_t>(address);
    return Write_Byte(a, value);
}

bool BoardModule::Write_WordHex(int16_t& address, QString& text) {
    address = FoldAddress(address);
    // Only 1 to 4 hex digits are a word; anything else is not sent (it would be
    // some other value than the user typed).
    if (text.isEmpty() || text.size() > 4) return false;
    uint value = 0;
    for (QChar c : text) {
        const int d = QStringLiteral("0123456789ABCDEF").indexOf(c.toUpper());
        if (d < 0) return false;
        value = value * 16 + static_cast<uint>(d);
    }
    if (linkLost_) return false;
    return Checked(
        Dll::PylWriteWord(handle_, static_cast<uint32_t>(address), static_cast<uint16_t>(value)));
}

bool BoardModule::Write_WordHex(int address, const QString& text) {
    int16_t a = static_cast<int16_t>(address);
    QString t = text;
    return Write_WordHex(a, t);
}
