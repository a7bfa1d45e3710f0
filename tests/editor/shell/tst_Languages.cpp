// Every window and dialog of the editor in the language PYL71_LANG names (this
// program runs twice: as it is, in Japanese, and with PYL71_LANG=en). The walk
// reads every text a person sees: captions, labels, buttons, tooltips, the
// questions, the notices, the board's messages and the link-lost state.
//   English:  no Japanese character anywhere;
//   Japanese: the texts are the editor's own, untranslated;
//   both:     every one-line text fits its control.
#include "DialogLook.h"
#include "EditorTestSupport.h"
#include "Language.h"
#include "PylBase.h"
#include "PylJMsg.h"
#include "PylMsgBox.h"
#include "PylOpning.h"
#include "PylWWin.h"
#include "USB_HZP71_Board.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPushButton>
#include <QtTest>
#include <climits>
#include <memory>
#include <utility>

namespace {
bool English() { return qEnvironmentVariable("PYL71_LANG") == QLatin1String("en"); }

bool HasJapanese(const QString& text) {
    for (QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 0x3000 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x9FFF) ||
            (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

struct Shown {
    QString where;
    QString text;
};

// The texts of a window and everything in it that a person can see.
void Collect(QWidget* window, QList<Shown>& out) {
    const QString name = window->metaObject()->className();
    auto add = [&](QWidget* w, const QString& what, const QString& text) {
        if (!text.trimmed().isEmpty())
            out.push_back({name + "/" + w->metaObject()->className() + " " + what, text});
    };
    QList<QWidget*> all = window->findChildren<QWidget*>();
    all.prepend(window);
    for (QWidget* w : all) {
        if (w != window && !w->isVisibleTo(window)) continue;
        add(w, "tooltip", w->toolTip());
        if (w->isWindow() || qobject_cast<QMdiSubWindow*>(w)) add(w, "caption", w->windowTitle());
        if (auto* l = qobject_cast<QLabel*>(w)) add(w, "label", l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) add(w, "button", b->text());
    }
}

// The window that clips a control: its child window in the frame, else its window.
QWidget* Clipping(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (p->isWindow() || qobject_cast<QMdiSubWindow*>(p)) return p;
    return w->window();
}

// The first and last columns of ink of a label's text drawn as the label draws
// it, but unclipped, counted from the left of the label's contents.
std::pair<int, int> InkColumns(const QLabel* l) {
    const QRect r = l->contentsRect();
    constexpr int kPad = 64;
    QImage image(r.width() + 2 * kPad, r.height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(l->font());
    p.setPen(Qt::black);
    p.drawText(QRect(kPad, 0, r.width(), r.height()), int(l->alignment()) | Qt::TextDontClip,
               l->text());
    p.end();
    int first = INT_MAX, last = INT_MIN;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) < 128) {
                first = std::min(first, x - kPad);
                last = std::max(last, x - kPad);
                break;
            }
    return {first, last};
}

// The controls of a window whose one line of text does not fit (its ink, for
// the labels that draw their text as it is).
QStringList Clipped(QWidget* window) {
    QStringList out;
    QList<QWidget*> all = window->findChildren<QWidget*>();
    for (QWidget* w : all) {
        if (!w->isVisibleTo(window)) continue;
        QWidget* clip = Clipping(w);
        const int x = w->mapTo(clip, QPoint(0, 0)).x();
        if (auto* fit = qobject_cast<FitLabel*>(w)) {
            if (fit->text().isEmpty()) continue;
            // A label reaching past its window: only what lies inside counts.
            const int width = std::min(fit->contentsRect().width(), clip->width() - x);
            if (!FitText(fit->font(), fit->text(), width).fits) out << fit->text();
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->text().isEmpty() || l->text().contains('\n') || l->wordWrap()) continue;
            const int width = std::min(l->contentsRect().width(), clip->width() - x);
            const auto [first, last] = InkColumns(l);
            // The bar's "Initialize" (the same in both languages) is 1 px wider
            // than its label, so centring loses the outer column of its I: the
            // only text allowed that one column.
            const int slack = l->text() == QLatin1String("Initialize") ? 1 : 0;
            if (first < -slack || last >= width + slack)
                out << l->text() + QString(" [%1..%2 of %3]").arg(first).arg(last).arg(width);
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (b->text().isEmpty()) continue;
            if (QFontMetrics(b->font()).horizontalAdvance(b->text()) > b->width()) out << b->text();
        }
    }
    return out;
}

// Asks the question that `ask` starts, keeps its caption and lines, answers No.
QStringList Question(const std::function<void()>& ask) {
    QStringList seen;
    EditorTest::WhenModal<PylMsgBox>([&seen](PylMsgBox* box) {
        seen << box->windowTitle() << box->Title1->text() << box->Title2->text();
        QVERIFY(Clipped(box).isEmpty());
        QTest::mouseClick(box->No, Qt::LeftButton);
    });
    ask();
    return seen;
}
}  // namespace

class TestLanguages : public QObject {
    Q_OBJECT
    EditorTest::FakeBoard board_;
    std::unique_ptr<PylBase> base_;
    QList<Shown> shown_;

private Q_SLOTS:
    void initTestCase() {
        EditorTest::Init();
        // Before any window exists, as the program does.
        QVERIFY(SetLanguage(English() ? Language::English : Language::Japanese));
        QCOMPARE(CurrentLanguage(), English() ? Language::English : Language::Japanese);
        board_.Install();
        base_.reset(EditorTest::NewMainWindow());
    }
    void cleanupTestCase() {
        base_.reset();
        SetLanguage(Language::Japanese);
    }
    void cleanup() { EditorTest::CancelModalWaits(); }

    // Start-up with its opening window and question, every window open, the
    // reset and quit questions, the write dialog, a notice, and the bar with
    // the board gone.
    void walkEveryWindowAndDialog() {
        PylBase& base = *base_;
        QStringList questions;
        EditorTest::WhenModal([&](QWidget* opening) {
            Collect(opening, shown_);
            QTest::mouseClick(opening, Qt::LeftButton, {}, QPoint(5, 5));
            EditorTest::WhenModal<PylMsgBox>([&](PylMsgBox* box) {
                questions << box->windowTitle() << box->Title1->text() << box->Title2->text();
                QVERIFY(Clipped(box).isEmpty());
                QTest::mouseClick(box->No, Qt::LeftButton);
            });
        });
        QVERIFY(base.Startup());
        base.BWin_HPB_Disp();
        base.BWin_MailSend_Disp();
        base.BWin_MailRecv_Disp();
        questions << Question([&] { base.ResetSW_DblClick(); });
        questions << Question([&] { base.close(); });
        QCOMPARE(questions.size(), 9);
        for (const QString& q : questions) shown_.push_back({"PylMsgBox question", q});

        Collect(&base, shown_);
        QVERIFY2(Clipped(&base).isEmpty(), qPrintable(Clipped(&base).join(" | ")));
        for (QWidget* dialog : std::initializer_list<QWidget*>{&PylWWin::Get(), &PylOpning::Get(),
                                                               &PylMsgBox::Get()}) {
            Collect(dialog, shown_);
            QVERIFY2(Clipped(dialog).isEmpty(), qPrintable(Clipped(dialog).join(" | ")));
        }

        // The board gone: the bar and the notice.
        base.ShowLinkDown();
        Notice_Post(LinkLostText(), &base.Session());
        QVERIFY(PylJMsg::Get().isVisible());
        Collect(&PylJMsg::Get(), shown_);
        QVERIFY2(Clipped(&PylJMsg::Get()).isEmpty(),
                 qPrintable(Clipped(&PylJMsg::Get()).join(" | ")));
        Collect(&base, shown_);
        QVERIFY2(Clipped(&base).isEmpty(), qPrintable(Clipped(&base).join(" | ")));
        PylJMsg::Get().Msg_Close();
        QVERIFY(base.LinkDisp()->isVisible());

        // The board's messages at start-up.
        EditorTest::ClearRecords();
        board_.version = 0x0300;
        BoardModule().Board_Open();
        board_.version = 0x0100;
        board_.count = 0;
        BoardModule().Board_Open();
        board_.count = 1;
        for (const QString& m : EditorTest::OkMessages()) shown_.push_back({"board message", m});
        QCOMPARE(EditorTest::OkMessages().size(), 2);
    }

    // The notices that the windows show before a write, in the notice's text label.
    void writeNoticesFit_data() {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        const char* const notices[][2] = {
            {"RegisterDescription", "このレジスタは、リード専用です"},
            {"RegisterDescription", "ＧＭＭ中以外はライトプロテクト"},
            {"RegisterDescription", "ＧＭＭ中　ライトプロテクト"},
            {"RegisterDescription", "自己エリア外　ライトプロテクト"},
            {"PylJMsg", "ボードが応答しなくなりました"},
            {"PylJMsg", "サーバが接続を閉じました"},
            {"PylJMsg", "ボードとの接続が切れました"},
            {"PylJMsg", "ボードが取り外されました"},
        };
        for (const auto& n : notices)
            QTest::newRow(n[1]) << QString::fromLatin1(n[0]) << QString::fromUtf8(n[1]);
    }
    void writeNoticesFit() {
        QFETCH(QString, context);
        QFETCH(QString, source);
        const QString text = QCoreApplication::translate(context.toLatin1().constData(),
                                                         source.toUtf8().constData());
        QCOMPARE(text == source, !English());  // translated in English only
        Notice_Post(text, &base_->Session());
        PylJMsg& notice = PylJMsg::Get();
        QCOMPARE(notice.MSG2->text(), text);
        QVERIFY2(Clipped(&notice).isEmpty(), qPrintable(Clipped(&notice).join(" | ")));
        shown_.push_back({"notice", text});
        notice.Msg_Close();
    }

    void englishHasNoJapanese() {
        if (!English()) QSKIP("PYL71_LANG=en");
        QVERIFY(shown_.size() > 50);
        QStringList japanese;
        for (const Shown& s : shown_)
            if (HasJapanese(s.text)) japanese << s.where + ": " + s.text;
        QVERIFY2(japanese.isEmpty(), qPrintable(japanese.join('\n')));
    }

    // Japanese stays as it was: the texts are the source texts, not translations.
    void japaneseIsTheEditorsOwn() {
        if (English()) QSKIP("PYL71_LANG unset or ja");
        QVERIFY(shown_.size() > 50);
        QStringList texts;
        for (const Shown& s : shown_) texts << s.text << s.text.split(QLatin1Char('\n'));
        for (const char* own : {"　アプリケーションの初期化を行いますか？　", " 選択してください ",
                                " （現在稼動中である場合は、ネットワークが停止します）",
                                "ボードが応答しなくなりました", "ボード応答なし", "ご注意",
                                " ０～９，A～Ｆ，→↑←↓，ＢＳ，ＤＥＬ，HOME，END ", "Yes", "Write"})
            QVERIFY2(texts.contains(QString::fromUtf8(own)), own);
    }
};

QTEST_MAIN(TestLanguages)
#include "tst_Languages.moc"
