// The editor's command line: what each line asks for, and the lines it refuses
// (the program then ends with status 2 before any window).
#include "Options.h"

#include <QtTest>

namespace {
// Splits a test line on spaces into the argument vector ParseEditorOptions takes; runs of spaces
// add no empty arguments, and an empty line gives an empty vector.
std::vector<std::string> Args(const QString& line) {
    std::vector<std::string> out;
    for (const QString& a : line.split(' ', Qt::SkipEmptyParts)) out.push_back(a.toStdString());
    return out;
}
}  // namespace

class TestOptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row is one command line with what the parser must make of it: either the start of its
    // refusal, or the language, board and port it takes.
    void commandLines_data() {
        QTest::addColumn<QString>("line");
        // Only the start of the refusal is compared, so the parser's message may go on with detail
        // after it.
        QTest::addColumn<QString>("error");     // the start of the refusal, "" when taken
        QTest::addColumn<QString>("language");  // "", "en" or "ja"
        // The -1 matches the value_or(-1) in commandLines, so an absent board and this column
        // compare directly.
        QTest::addColumn<int>("board");         // -1: not given
        QTest::addColumn<QString>("port");
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "" << -1 << "";
        QTest::newRow("English") << "--lang en"
                                 << ""
                                 << "en" << -1 << "";
        // The joined "--lang=ja" form is taken as well as the separate "--lang en" form.
        QTest::newRow("Japanese, joined") << "--lang=ja"
                                          << ""
                                          << "ja" << -1 << "";
        QTest::newRow("board 2") << "--board 2"
                                 << ""
                                 << "" << 2 << "";
        QTest::newRow("port") << "--port /dev/pts/7 --lang en"
                              << ""
                              << "en" << -1 << "/dev/pts/7";
        // A network address with colons is taken here, while the bare "a:b" row below is refused.
        QTest::newRow("network port") << "--port rfc2217://127.0.0.1:4702"
                                      << ""
                                      << "" << -1 << "rfc2217://127.0.0.1:4702";
        // Qt's own options are let through without an error, unlike the unknown "--colour" below,
        // and the board after them is still read.
        QTest::newRow("Qt's own options pass") << "-platform offscreen -reverse --board 0"
                                               << ""
                                               << "" << 0 << "";
        QTest::newRow("unknown language") << "--lang xx"
                                          << "--lang takes en or ja"
                                          << "" << -1 << "";
        QTest::newRow("language missing") << "--lang"
                                          << "--lang needs a value"
                                          << "" << -1 << "";
        QTest::newRow("board not a number") << "--board x"
                                            << "--board takes"
                                            << "" << -1 << "";
        // A negative board is refused rather than read, so -1 in the board column can only mean
        // "not given".
        QTest::newRow("board negative") << "--board -1"
                                        << "--board takes"
                                        << "" << -1 << "";
        QTest::newRow("board with a tail") << "--board 1x"
                                           << "--board takes"
                                           << "" << -1 << "";
        // A number past the int range is refused instead of wrapping to some other board.
        QTest::newRow("board too large") << "--board 99999999999"
                                         << "--board takes"
                                         << "" << -1 << "";
        QTest::newRow("port with a colon") << "--port a:b"
                                           << "--port takes"
                                           << "" << -1 << "";
        // Giving both options is refused outright; neither one is kept.
        QTest::newRow("port and board") << "--port /dev/x --board 1"
                                        << "--board and --port"
                                        << "" << -1 << "";
        QTest::newRow("unknown option") << "--colour red"
                                        << "unknown option --colour"
                                        << "" << -1 << "";
        // A word without dashes is named in the same "unknown option" message as an unknown
        // option.
        QTest::newRow("stray word") << "board"
                                    << "unknown option board"
                                    << "" << -1 << "";
        QTest::newRow("help with a value") << "--help=1"
                                           << "--help takes no value"
                                           << "" << -1 << "";
    }
    // Parses the row's line and checks the refusal first; the chosen values are compared only for
    // lines the parser takes.
    void commandLines() {
        QFETCH(QString, line);
        QFETCH(QString, error);
        QFETCH(QString, language);
        QFETCH(int, board);
        QFETCH(QString, port);
        const EditorOptions o = ParseEditorOptions(Args(line));
        QVERIFY2(QString::fromStdString(o.error).startsWith(error), o.error.c_str());
        // Needed because every string starts with "", so for a taken line the previous check
        // passes whatever the parser reports.
        QCOMPARE(o.error.empty(), error.isEmpty());
        // A refused line stops here: its language, board and port are not examined.
        if (!error.isEmpty()) return;
        QCOMPARE(o.language.has_value(), !language.isEmpty());
        if (o.language)
            QCOMPARE(*o.language, language == "en" ? Language::English : Language::Japanese);
        // value_or maps an absent board to -1 and an absent port to "", the same values the data
        // columns use for "not given".
        QCOMPARE(o.board.value_or(-1), board);
        QCOMPARE(QString::fromStdString(o.port.value_or("")), port);
    }

    // "--help", its short "-h" and "--version" each set their flag, and the usage text must
    // mention every option the parser knows.
    void helpAndVersionAreAnswered() {
        QVERIFY(ParseEditorOptions(Args("--help")).help);
        QVERIFY(ParseEditorOptions(Args("-h")).help);
        QVERIFY(ParseEditorOptions(Args("--version")).version);
        const std::string usage = EditorUsage();
        // Only a substring search: the usage text's wording and order of options are free.
        for (const char* option : {"--lang", "--board", "--port", "--help", "--version"})
            QVERIFY2(usage.find(option) != std::string::npos, option);
    }

    // The option wins over PYL71_LANG; without either the editor is Japanese,
    // whatever the locale says.
    void languageFromOptionThenEnvironment_data() {
        QTest::addColumn<QString>("line");
        // "-" is passed as a null pointer, meaning the variable is unset; "" is a set but empty
        // variable, and both give Japanese.
        QTest::addColumn<QString>("environment");  // "-": unset
        QTest::addColumn<QString>("expected");     // "en", "ja" or "error"
        QTest::newRow("default") << ""
                                 << "-"
                                 << "ja";
        QTest::newRow("empty variable") << ""
                                        << ""
                                        << "ja";
        QTest::newRow("variable en") << ""
                                     << "en"
                                     << "en";
        QTest::newRow("option over variable") << "--lang ja"
                                              << "en"
                                              << "ja";
        // With the option given, the bad variable is not reported, so the variable is only
        // consulted when the option is absent.
        QTest::newRow("option over a bad variable") << "--lang en"
                                                    << "xx"
                                                    << "en";
        // Without the option, a variable other than en or ja makes the choice fail.
        QTest::newRow("bad variable") << ""
                                      << "de"
                                      << "error";
    }
    void languageFromOptionThenEnvironment() {
        QFETCH(QString, line);
        QFETCH(QString, environment);
        QFETCH(QString, expected);
        const QByteArray env = environment.toUtf8();
        std::string error;
        // ChosenLanguage takes the parsed options, the variable's text or nullptr, and an error
        // string it fills; an empty result means no language could be chosen.
        const auto language = ChosenLanguage(ParseEditorOptions(Args(line)),
                                             environment == "-" ? nullptr : env.constData(), error);
        if (expected == "error") {
            QVERIFY(!language);
            // The message must name the variable, so the user can tell it was not the command line
            // at fault.
            QVERIFY(error.find("PYL71_LANG") != std::string::npos);
            return;
        }
        // On success the error string must stay untouched, empty as it was declared.
        QVERIFY(error.empty());
        QVERIFY(language);
        QCOMPARE(*language, expected == "en" ? Language::English : Language::Japanese);
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_Options.moc"
