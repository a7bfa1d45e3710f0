// How the board module reports a failure: to the program's handler, or, without
// one, on stderr with exit status 1 (the module never returns to a caller that
// would go on with a board it does not have).
#include "BoardFailure.h"

#include <QtTest>
#include <sys/wait.h>
#include <unistd.h>

namespace {
struct Ended {
    int status = -1;  // exit status, -1 when the child did not exit normally
    QByteArray stderrText;
};

// Runs BoardFailed in a child process with stderr caught.
Ended FailInChild(const QString& title, const QString& text) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        BoardFailed(title, text);
        _exit(42);  // BoardFailed returned: not what the default does
    }
    close(pipeFds[1]);
    Ended ended;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) ended.stderrText.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
    return ended;
}
}  // namespace

class TestBoardFailure : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { SetBoardFailedHandler({}); }

    void withoutHandlerEndsWithStatus1() {
        const Ended e = FailInChild(QStringLiteral(" ご注意 "), QStringLiteral("no board"));
        QCOMPARE(e.status, 1);
        QCOMPARE(QString::fromLocal8Bit(e.stderrText), QStringLiteral("ご注意: no board\n"));
    }

    void handlerTakesTheFailureAndTheDefaultComesBack() {
        QStringList seen;
        SetBoardFailedHandler(
            [&seen](const QString& title, const QString& text) { seen << title + '|' + text; });
        BoardFailed(QStringLiteral("PylEditor71J"), QStringLiteral("missing"));
        QCOMPARE(seen, QStringList{QStringLiteral("PylEditor71J|missing")});

        SetBoardFailedHandler({});
        QCOMPARE(FailInChild(QStringLiteral("t"), QStringLiteral("x")).status, 1);
        QCOMPARE(seen.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestBoardFailure)
#include "tst_BoardFailure.moc"
