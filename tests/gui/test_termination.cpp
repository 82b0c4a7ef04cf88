// The window program as a process, ended from outside: by a SIGTERM, SIGHUP or SIGINT, by
// the loss of its X server, and killed outright, after which the next run removes the store
// that was left, but never another user's.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "store/temp_store.h"

namespace fs = std::filesystem;

namespace {

const QString kWindow = QStringLiteral(KELVARION_MACOS_DIR "/Kelvarion");
constexpr uid_t kOtherUser = 65534;

// The run stores in folder.
std::set<fs::path> storesIn(const fs::path& folder) {
    std::set<fs::path> stores;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().starts_with("Kelvarion.") && !entry.is_symlink())
            stores.insert(entry.path());
    return stores;
}

// The window started with noadmincheck, offscreen unless display names an X server, its
// temporary folder tmp; as another user when asked (as that user would start it).
struct WindowRun {
    QProcess process;
    fs::path store;

    WindowRun(const fs::path& tmp, const QString& display = {}, std::optional<uid_t> asUser = std::nullopt) {
        QProcessEnvironment env;
        env.insert("PATH", "/usr/local/bin:/usr/bin:/bin");
        env.insert("HOME", QString::fromStdString(tmp.string()));
        env.insert("TMPDIR", QString::fromStdString(tmp.string()));
        env.insert("QT_QPA_PLATFORM", display.isEmpty() ? "offscreen" : "xcb");
        if (!display.isEmpty()) env.insert("DISPLAY", display);
        process.setProcessEnvironment(env);
        const std::set<fs::path> before = storesIn(tmp);
        if (asUser) {
            const QString id = QString::number(*asUser);
            process.start("setpriv", {"--reuid=" + id, "--regid=" + id, "--clear-groups", kWindow, "noadmincheck"});
        } else {
            process.start(kWindow, {"noadmincheck"});
        }
        process.waitForStarted();
        // The store this run makes. (setpriv runs the window in its own process: the pid is the window's.)
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (store.empty() && process.state() == QProcess::Running && std::chrono::steady_clock::now() < until) {
            for (const fs::path& made : storesIn(tmp))
                if (!before.count(made)) store = made;
            process.waitForFinished(50);
        }
    }
    ~WindowRun() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    void signal(int number) { kill(static_cast<pid_t>(process.processId()), number); }
    bool ended() { return process.waitForFinished(20000); }
};

// A temporary folder as /var/tmp is: everybody's, sticky. Its parent lets everybody through.
fs::path sharedTmp(const QTemporaryDir& dir) {
    const fs::path root = dir.path().toStdString();
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path tmp = root / "tmp";
    fs::create_directory(tmp);
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
    return tmp;
}

// An X server of its own: its pid and display, or nothing when there is none to start.
struct XServer {
    pid_t pid = -1;
    QString display;

    XServer() {
        const QString program = QStandardPaths::findExecutable("Xvfb");
        if (program.isEmpty()) return;
        int number[2];
        if (pipe(number) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(number[1], 3);
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDERR_FILENO);
            execl(program.toLocal8Bit().constData(), "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                  "1024x768x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(number[1]);
        char text[16] = {};
        const ssize_t got = pid > 0 ? read(number[0], text, sizeof text - 1) : -1;
        close(number[0]);
        if (got > 0) display = ":" + QString::fromLatin1(text).trimmed();
    }
    ~XServer() { stop(); }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

}  // namespace

class TerminationTest : public QObject {
    Q_OBJECT
private slots:
    void anEndingSignalRemovesTheStore_data() {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void anEndingSignalRemovesTheStore() {
        QFETCH(int, number);
        QTemporaryDir dir;
        const fs::path tmp = dir.path().toStdString();
        WindowRun window(tmp);
        QVERIFY2(!window.store.empty(), window.process.readAllStandardError().constData());
        window.signal(number);
        QVERIFY(window.ended());
        const QString told = window.process.readAllStandardError();
        QCOMPARE(window.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.process.exitCode(), 128 + number);
        QVERIFY2(told.contains("ending on signal"), qPrintable(told));
        QVERIFY(!fs::exists(window.store));
    }

    // Qt ends the program with exit() when its X server goes away.
    void aLostXConnectionRemovesTheStore() {
        XServer server;
        if (server.display.isEmpty()) QSKIP("no Xvfb to start");
        QTemporaryDir dir;
        const fs::path tmp = dir.path().toStdString();
        WindowRun window(tmp, server.display);
        QVERIFY2(!window.store.empty(), window.process.readAllStandardError().constData());
        server.stop();
        QVERIFY(window.ended());
        QVERIFY2(!fs::exists(window.store), window.process.readAllStandardError().constData());
    }

    // Runs killed outright leave their stores; the next run of the same user removes them,
    // never those of another user, nor a link planted under a store's name.
    void theNextRunRemovesOnlyItsOwnUsersLeftOvers() {
        if (geteuid() != 0) QSKIP("needs root to run the window as another user");
        QTemporaryDir dir;
        const fs::path tmp = sharedTmp(dir);
        fs::path rootsLeftOver, othersLeftOver;
        for (const std::optional<uid_t> user : {std::optional<uid_t>(), std::optional<uid_t>(kOtherUser)}) {
            WindowRun killed(tmp, {}, user);
            QVERIFY2(!killed.store.empty(), killed.process.readAllStandardError().constData());
            // Once the store names its run.
            QVERIFY(QTest::qWaitFor([&] { return fs::exists(killed.store / kRunStoreOwnerName); }, 5000));
            std::ofstream(killed.store / "File0001.JPG") << "carved";
            killed.signal(SIGKILL);
            QVERIFY(killed.ended());
            (user ? othersLeftOver : rootsLeftOver) = killed.store;
        }
        struct stat info {};
        QCOMPARE(lstat(othersLeftOver.c_str(), &info), 0);
        QCOMPARE(info.st_uid, kOtherUser);
        // Root's folder with a stale record, reached only through another user's link.
        const fs::path target = fs::path(dir.path().toStdString()) / "target";
        fs::copy(rootsLeftOver, target);
        const fs::path link = tmp / "Kelvarion.Linked";
        fs::create_directory_symlink(target, link);
        QCOMPARE(lchown(link.c_str(), kOtherUser, kOtherUser), 0);

        {
            WindowRun next(tmp);
            QVERIFY2(!next.store.empty(), next.process.readAllStandardError().constData());
            QVERIFY(!fs::exists(rootsLeftOver));
            QVERIFY(fs::exists(othersLeftOver / "File0001.JPG"));
            QVERIFY(fs::is_symlink(link));
            QVERIFY(fs::exists(target / "File0001.JPG"));
            next.signal(SIGTERM);
            QVERIFY(next.ended());
            QVERIFY(!fs::exists(next.store));
        }
        {
            WindowRun other(tmp, {}, kOtherUser);
            QVERIFY2(!other.store.empty(), other.process.readAllStandardError().constData());
            QVERIFY(!fs::exists(othersLeftOver));
            QVERIFY(fs::is_symlink(link));
            QVERIFY(fs::exists(target / "File0001.JPG"));
            other.signal(SIGTERM);
            QVERIFY(other.ended());
        }
    }
};

QTEST_MAIN(TerminationTest)
#include "test_termination.moc"
