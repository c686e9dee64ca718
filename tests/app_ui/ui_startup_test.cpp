// Start-up: the silent sign-in and the first screen, the automatic connect, the status menu, the
// single running copy, and the shared parts of the window.
#include <unistd.h>

#include <QLabel>
#include <QLockFile>
#include <QProcess>
#include <QtTest>

#include "app_ui_fixture.h"
#include "localizable.h"
#include "rb_button.h"
#include "reopen_channel.h"
#include "single_instance.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::testing;
using namespace std::chrono_literals;

// Drives start-up from stored credentials to the first screen, and checks the menu, the window and
// the single running copy around it. The cases that need the application each build their own
// Fixture and prepare defaults, credentials and the service script on it before start(), because
// the silent sign-in is decided there. Steps that depend on time are then reached with advance(),
// and the results are read from the controller, the delegate and the widgets. The cases about the
// lock and the reopen socket work on temporary folders without a Fixture.
class StartupTest : public QObject {
    Q_OBJECT
 private slots:
    // Qt Test runs this before every test function and every data row, so a language chosen
    // elsewhere cannot leak into the comparisons with English texts.
    void init() { Localizable::setLanguage(Localizable::Language::English); }
    void silentSignIn_data();
    void silentSignIn();
    void lateSignInAnswerIsIgnored();
    void autoConnectPollsThirtyTimesThenEnablesTheButton();
    void autoConnectNeverDisconnects();
    void statusMenu();
    void menuQuitDisconnectsAndEndsTheProgramLater();
    void showMainVCOnceASecond();
    void transformStepsBringTheWindowForward();
    void comeForwardRequestReachesTheListeningCopy();
    void windowWithoutATray();
    void sharedPartsOfTheWindow();
    void secondStartShowsTheRunningCopy();
    void unreachableRunningCopyShowsTheAlert();
    void lockFolderIsTheUsersOwn();
};

void StartupTest::silentSignIn_data() {
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("answer");  // "ok", "refused"
    // Passed on to loginAnswer(). With false the sign-in still succeeds, but no automatic connect
    // follows.
    QTest::addColumn<bool>("next");
    QTest::addColumn<bool>("bootConnect");
    QTest::addColumn<bool>("mainScreen");
    QTest::addColumn<bool>("autoConnect");
    // Nothing is stored, so no login request goes out and the answer column has no effect. The
    // preference for automatic connect is on here to show that it does nothing without a signed-in
    // user.
    QTest::newRow("no credentials") << false << "ok" << true << true << false << false;
    QTest::newRow("success, next on, auto-connect on")
        << true << "ok" << true << true << true << true;
    // Both conditions are needed for the automatic connect: the preference is on, but the answer's
    // flag is off, so the main screen opens with a poll count of 0.
    QTest::newRow("success, next off, auto-connect on")
        << true << "ok" << false << true << true << false;
    QTest::newRow("success, next on, auto-connect off")
        << true << "ok" << true << false << true << false;
    QTest::newRow("refused") << true << "refused" << true << true << false << false;
}

void StartupTest::silentSignIn() {
    QFETCH(bool, stored);
    QFETCH(QString, answer);
    QFETCH(bool, next);
    QFETCH(bool, bootConnect);
    QFETCH(bool, mainScreen);
    QFETCH(bool, autoConnect);

    Fixture f;
    // Has to be written before start(), which reads the preference while it decides about the
    // automatic connect.
    f.controller.defaults->setValue("BootEntryKey", bootConnect ? 1 : 0);
    // Deliberately a different name from the stored account, so that "bob" in the login field can
    // only have come from this key and not from the credentials.
    f.controller.defaults->setValue("LastLoginPhoneKey", "bob");
    if (stored)
        f.storeCredentials("alice@corp", "s3cret");
    // The row's values are captured by copy, so the script does not depend on the lifetime of the
    // fetched variables.
    f.setScript([answer, next](const QString& action, const QJsonObject& body) {
        if (action != QLatin1String("login"))
            return refusal("no");
        if (answer == QLatin1String("refused"))
            return refusal("password changed");
        QJsonObject a = loginAnswer(body.value("username").toString(), next);
        return okAnswer(a);
    });
    f.start();

    // Tells a skipped sign-in from a refused one: both end on the login screen, but only the
    // refused one has sent a request.
    QCOMPARE(f.requestsFor("login"), size_t(stored ? 1 : 0));
    // Exactly one of the two screens exists after start(), and the current user is set only
    // together with the main one.
    QCOMPARE(bool(f.vc->mainBgView()), mainScreen);
    QCOMPARE(bool(f.vc->loginBgView()), !mainScreen);
    QCOMPARE(bool(f.appModel->currentUser()), mainScreen);
    QVERIFY(f.window->isVisible());
    if (mainScreen) {
        QVERIFY(f.vc->mainBgView()->isVisible());
        QCOMPARE(f.appModel->currentUser()->secret(), QString("s3cret"));  // the stored one
        QCOMPARE(f.vc->connectHelp()->user_ISP(), QString("cmcc"));
        // The name is masked for display: of the ten characters in "alice@corp" the first three
        // and the last three stay and the four between them become asterisks.
        QCOMPARE(f.find<QLabel>("userNameLabel")->text(), QString("ali****orp"));
        QCOMPARE(f.find<QLabel>("userInfoLabel")->text(), QString("Team plan"));
        // While the automatic connect is pending the button is locked. The counter still stands at
        // its full 30 because no time has passed since start().
        QCOMPARE(f.find<RBButton>("connnectBtn")->isEnabled(), !autoConnect);
        QCOMPARE(f.vc->autoConnectCount(), autoConnect ? 30 : 0);
    } else {
        QVERIFY(f.vc->loginBgView()->isVisible());
        QCOMPARE(f.find<QLineEdit>("nameField")->text(), QString("bob"));
    }
    // The service's own reason has to reach the tips line. Without stored credentials the script
    // is never asked to log in, so there is no reason to show.
    if (answer == QLatin1String("refused") && stored)
        QCOMPARE(f.vc->tipsLable()->text(), QString("password changed"));
}

void StartupTest::lateSignInAnswerIsIgnored() {
    // Declared before the Fixture so that it is destroyed after it; the script keeps a reference
    // to it and may still be blocked on it.
    QSemaphore release;
    // Shortens the wait for the sign-in to 50 ms, so start() gives up quickly while the script is
    // still held back.
    Fixture f(Fixture::Options{std::chrono::milliseconds(50), true});
    f.storeCredentials("alice@corp", "s3cret");
    f.setScript([&release](const QString& action, const QJsonObject& body) {
        if (action != QLatin1String("login"))
            return refusal("no");
        release.acquire();  // answers only after the wait is over
        return okAnswer(loginAnswer(body.value("username").toString(), true));
    });
    // Returns although the login answer is still blocked, which is why the login screen must be
    // there on the next line.
    f.start();
    QVERIFY(f.vc->loginBgView());
    QVERIFY(!f.vc->mainBgView());
    release.release();
    // The order release, wait, drain, settle matters: the checks below are all about things that
    // must not happen, and they would pass without proving anything if the answer had not yet been
    // delivered.
    QVERIFY(f.waitUntil([&] { return f.http->requests().size() >= 1; }));
    f.drainService();  // the late answer has come
    f.settle();
    QVERIFY(!f.appModel->currentUser());
    // A successful sign-in leaves "cmcc" here, as silentSignIn checks. "ctn" shows that the late
    // answer did not reach the connection settings either.
    QCOMPARE(f.vc->connectHelp()->user_ISP(), QString("ctn"));
    QVERIFY(!f.vc->mainBgView());
}

namespace {

// Brings a fresh, not yet started Fixture to the point where the automatic connect is pending with
// 30 polls left. The helper is not made ready here, so the caller decides whether a poll ever
// succeeds.
void startWithAutoConnect(Fixture& f) {
    f.controller.defaults->setValue("BootEntryKey", 1);
    f.storeCredentials("alice@corp", "s3cret");
    f.setScript([](const QString& action, const QJsonObject&) {
        return action == QLatin1String("login") ? okAnswer(loginAnswer("alice@corp", true))
                                                : refusal("no");
    });
    f.start();
}

}  // namespace

void StartupTest::autoConnectPollsThirtyTimesThenEnablesTheButton() {
    Fixture f;
    startWithAutoConnect(f);
    QVERIFY(!f.find<RBButton>("connnectBtn")->isEnabled());
    // The helper never becomes ready in this case, so each poll only takes one off the counter: 30
    // - 29 = 1, and the button stays locked.
    f.advance(5800ms);  // 29 polls 0.2 s apart
    QCOMPARE(f.vc->autoConnectCount(), 1);
    QVERIFY(!f.find<RBButton>("connnectBtn")->isEnabled());
    // The thirtieth poll, at 6000 ms, uses up the counter and hands the button back to the user.
    f.advance(200ms);
    QCOMPARE(f.vc->autoConnectCount(), 0);
    QVERIFY(f.find<RBButton>("connnectBtn")->isEnabled());
    // Giving up must be final: even long afterwards no connect request may have gone out.
    f.advance(10s);
    QVERIFY(f.controller.account->requests.empty());
}

void StartupTest::autoConnectNeverDisconnects() {
    Fixture f;
    startWithAutoConnect(f);
    // Set after start(), so that the readiness is discovered by a poll and not during start-up.
    f.setHelperReady(true);
    f.advance(200ms);  // the poll finds the helper ready
    // Meanwhile the tunnel came up some other way: the automatic press must not drop it.
    f.vc->connectHelp()->setStatus(app::WQStatusConnected);
    // Covers the half second between the successful poll and the automatic press.
    f.advance(600ms);
    // On a connected tunnel a press of the button means disconnect, so the automatic path has to
    // notice the state first. Neither a disconnect call nor the user's disconnect flag may result.
    QCOMPARE(f.controller.link->count("disconnect"), size_t(0));
    QVERIFY(!f.vc->connectHelp()->disconnectFromUser());
    QCOMPARE(f.vc->autoConnectCount(), 0);
    QVERIFY(f.find<RBButton>("connnectBtn")->isEnabled());
}

void StartupTest::statusMenu() {
    Fixture f;
    f.start();
    QMenu* menu = f.delegate->statusMenu();
    QCOMPARE(menu->title(), QString("Quorvane"));
    const auto actions = menu->actions();
    // The count includes the two separators, so the real items sit at indexes 0, 2 and 4.
    QCOMPARE(actions.size(), 5);
    QCOMPARE(actions[0]->text(), Localizable::text("connect"));
    // The item is identified by this tag in its data and not by its text, which changes with the
    // language and the tunnel state.
    QCOMPARE(actions[0]->data().toInt(), ConnectMenuItemTag);
    QVERIFY(actions[1]->isSeparator());
    QCOMPARE(actions[2]->text(), Localizable::text("connect_detail"));
    QVERIFY(actions[3]->isSeparator());
    QCOMPARE(actions[4]->text(), Localizable::text("quit"));
    QCOMPARE(f.delegate->statusItemImage(), QString("yelto_off"));
    QCOMPARE(f.delegate->ylStatusItem()->toolTip(), QString("Quorvane"));
    QCOMPARE(f.controller.defaults->string("YLStr"), QString("en"));

    // Without a user the connect item brings the window forward.
    f.delegate->hiddenMainVC();
    // start() has just shown the window, and showMainVC() ignores calls within a second of the
    // last show.
    f.advance(1100ms);
    actions[0]->trigger();
    QVERIFY(f.window->isVisible());
    QVERIFY(f.controller.account->requests.empty());

    // With one, it presses the connect button.
    f.signIn();
    // The user was set after start() had already chosen the login screen, so the main screen,
    // which holds the connect button, has to be opened by hand.
    f.vc->switchToMainView(f.appModel->currentUser());
    f.setHelperReady(true);
    actions[0]->trigger();
    f.advance(20ms);
    // One trigger gives exactly one request, and the earlier trigger without a user has added
    // none.
    QCOMPARE(f.controller.account->requests.size(), size_t(1));
    QVERIFY(f.vc->isUserDisconnnect());
}

void StartupTest::menuQuitDisconnectsAndEndsTheProgramLater() {
    Fixture f;
    f.signIn();
    f.start();
    f.setHelperReady(true);
    // Gives the quit item a tunnel to take down; without it the disconnect below would have no
    // cause.
    f.vc->connectHelp()->setStatus(app::WQStatusConnected);
    f.settle();
    f.delegate->statusMenu()->actions().back()->trigger();
    f.settle();
    QVERIFY(f.controller.link->count("disconnect") >= 1);
    QVERIFY(f.vc->connectHelp()->disconnectFromUser());
    // The program's end is held back so that the disconnect goes out first. It must not come
    // within 150 ms of the trigger and must have come by 250 ms. The Fixture counts the end
    // instead of ending the test.
    f.advance(150ms);
    QCOMPARE(f.terminations, 0);
    f.advance(100ms);
    QCOMPARE(f.terminations, 1);
}

void StartupTest::showMainVCOnceASecond() {
    Fixture f;
    f.start();  // shows the window
    // Hidden directly on the widget and not through the delegate, so only the delegate's time
    // limit can explain why the next call is ignored.
    f.window->hide();
    f.advance(900ms);
    f.delegate->showMainVC();
    QVERIFY(!f.window->isVisible());
    // Now 1100 ms after the first show. The ignored call at 900 ms must not have restarted the
    // interval, or this one would be ignored too.
    f.advance(200ms);
    f.delegate->showMainVC();
    QVERIFY(f.window->isVisible());
    QCOMPARE(f.delegate->activationPolicy(), AppDelegate::ActivationPolicy::Regular);
}

void StartupTest::transformStepsBringTheWindowForward() {
    Fixture f;
    f.start();
    f.delegate->hiddenMainVC();
    QVERIFY(!f.window->isVisible());
    int requests = 0;
    f.delegate->setComeForwardRequest([&] { ++requests; });
    f.delegate->transformStep1();
    // The request is made within the first step itself, before any time has passed.
    QCOMPARE(requests, 1);
    f.advance(50ms);
    QVERIFY(!f.window->isVisible());
    // At 110 ms the second step has shown the window, although start() showed it less than a
    // second ago. These steps are therefore not held back by the limit that applies to
    // showMainVC().
    f.advance(60ms);  // step 2 at 100 ms
    QVERIFY(f.window->isVisible());
    QCOMPARE(f.delegate->activationPolicy(), AppDelegate::ActivationPolicy::Regular);
    // Reaches 220 ms in all, past the third step. The request count stays at 1, so the later steps
    // do not ask again.
    f.advance(110ms);  // step 3 at 200 ms raises it; nothing further is scheduled
    QVERIFY(f.window->isVisible());
    QCOMPARE(requests, 1);
    // Without a request the first step only schedules the others.
    f.delegate->hiddenMainVC();
    f.delegate->setComeForwardRequest({});
    f.delegate->transformStep1();
    f.advance(250ms);
    QVERIFY(f.window->isVisible());
}

// The first step's request as the application wires it: over the reopen socket, to a copy that
// listens there (here the test's own server, on the same main thread, as in the running copy).
void StartupTest::comeForwardRequestReachesTheListeningCopy() {
    // A socket path of its own keeps the test away from a copy that may really be running for this
    // user.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reopen"));
    ReopenServer server;
    QVERIFY(server.listen(path));
    int shown = 0;
    server.setHandler([&] { ++shown; });
    postShowRequest(path);
    // Server and sender share this thread, so the request is only delivered while the event loop
    // runs. QTRY_COMPARE keeps it running until the count changes.
    QTRY_COMPARE(shown, 1);
    // Nobody listening: the request is given up quietly.
    postShowRequest(dir.filePath(QStringLiteral("nobody")), 100ms);
    // Twice the 100 ms given to the request, so a handler call that came late would still be seen.
    QTest::qWait(200);
    QCOMPARE(shown, 1);
}

void StartupTest::windowWithoutATray() {
    // The second option removes the tray. Hiding then has to leave something the user can click,
    // because no status item could bring the window back.
    Fixture f(Fixture::Options{std::chrono::milliseconds(10000), false});
    f.start();
    f.delegate->hiddenMainVC();  // minimised, never out of reach
    QVERIFY(f.window->isVisible());
    QVERIFY(f.window->isMinimized());
    f.advance(1100ms);
    f.delegate->showMainVC();
    QVERIFY(!f.window->isMinimized());
    f.window->close();  // without a tray, closing quits
    // Closing ends the program with a delay as well, so the counter is read only after some time.
    f.advance(300ms);
    QCOMPARE(f.terminations, 1);
}

void StartupTest::sharedPartsOfTheWindow() {
    Fixture f;
    // Offers a version below the "v1.1.3" that the window shows, so no update notice may appear.
    f.setScript([](const QString& action, const QJsonObject&) {
        return action == QLatin1String("checkVersion") ? okAnswer({{"version", "1.0"}})
                                                       : refusal("no");
    });
    f.start();
    QCOMPARE(f.window->size(), QSize(ViewController::kWidth, ViewController::kHeight));
    QCOMPARE(f.find<QLabel>("logo")->geometry(), QRect(20, 16, 220, 24));
    QCOMPARE(f.find<QLabel>("copyright")->text(), Localizable::text("copyright"));
    QCOMPARE(f.vc->versionTips()->text(), QString("v1.1.3"));
    // QRect::right() is left + width - 1, so a label that ends 20 px before the window's edge
    // reports kWidth - 20 - 1.
    QCOMPARE(f.vc->versionTips()->geometry().right(), ViewController::kWidth - 20 - 1);
    QCOMPARE(f.vc->tipsLable()->geometry(), QRect(0, 60, ViewController::kWidth, 17));
    // The missing notice means something only once the version has been asked for; before that the
    // pointer would be null in any case.
    QVERIFY(f.waitUntil([&] { return f.requestsFor("checkVersion") == 1; }));
    QVERIFY(!f.vc->versionBtn());
}

// A second start, through the program's own main(): it asks the running copy (here the test) to
// show its hidden window and quits with 0, without an alert.
void StartupTest::secondStartShowsTheRunningCopy() {
    Fixture f;
    f.start();
    f.delegate->hiddenMainVC();
    // Gets past the one-second limit of showMainVC(), which would otherwise ignore the request
    // from the second copy.
    f.advance(1100ms);
    QVERIFY(!f.window->isVisible());

    QTemporaryDir runtime;
    SingleInstance first(runtime.path());
    // The test has to hold the lock before the child process starts, or the child would become the
    // first copy and keep running.
    QCOMPARE(first.deduplicateRunningInstances(
                 "Quorvane", [](const QString&, const QString&) { QFAIL("alert shown"); }),
             SingleInstance::Outcome::FirstCopy);
    first.setReopenHandler([&] { f.delegate->showMainVC(); });

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the child at the same folder as the instance above. With its usual folder it would
    // find neither this lock nor this socket.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(QStringLiteral(QUORVANE_APP_PATH), {});
    QVERIFY(second.waitForStarted(10000));
    QDeadlineTimer deadline(60000);
    // The test plays the running copy, so it must keep handling events while the child waits for
    // it. A blocking waitForFinished() would leave the request unanswered. The deadline keeps a
    // stuck child from hanging the test.
    while (second.state() != QProcess::NotRunning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCOMPARE(second.state(), QProcess::NotRunning);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(f.window->isVisible());
}

// A lock held by a copy that does not answer on the reopen socket: the alert, with the Chinese
// texts and an English line under them, and the exit code 1.
void StartupTest::unreachableRunningCopyShowsTheAlert() {
    QTemporaryDir runtime;
    // Takes the lock file under the name that SingleInstance uses for "Quorvane", but opens no
    // reopen socket beside it.
    QLockFile held(runtime.filePath(QStringLiteral("Quorvane.lock")));
    QVERIFY(held.tryLock(0));
    SingleInstance second(runtime.path());
    QString message;
    QString informative;
    const auto outcome =
        second.deduplicateRunningInstances("Quorvane", [&](const QString& m, const QString& i) {
            message = m;
            informative = i;
        });
    QCOMPARE(outcome, SingleInstance::Outcome::RunningCopyUnreachable);
    QCOMPARE(SingleInstance::exitCode(outcome), 1);
    QCOMPARE(message, QString("Quorvane 已经在运行了"));
    // Only the first line is compared exactly; the English line below it is checked for its key
    // words.
    QCOMPARE(informative.section(QLatin1Char('\n'), 0, 0), QString("这个程序会自动退出"));
    QVERIFY(informative.contains(QLatin1String("already running")));
}

// The lock's folder is the user's own: the runtime folder when it is theirs, else a private state
// folder made 0700; a folder of someone else is never used.
void StartupTest::lockFolderIsTheUsersOwn() {
    QTemporaryDir home;
    QTemporaryDir runtime;
    // A folder that exists and belongs to the user is returned unchanged, and the home folder
    // plays no part.
    QCOMPARE(SingleInstance::privateDirectory(runtime.path(), home.path()), runtime.path());
    const QString state = home.filePath(QStringLiteral(".local/state/quorvane"));
    // An empty runtime path falls back to the state folder. This call also creates it, so it has
    // to come before the permission check.
    QCOMPARE(SingleInstance::privateDirectory(QString(), home.path()), state);
    // Masks the mode with the read and write bits of group and others: for 0700 nothing is left.
    QCOMPARE(QFileInfo(state).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                               QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    // A runtime folder that does not exist is passed over in favour of the state folder.
    QCOMPARE(SingleInstance::privateDirectory(home.filePath("absent"), home.path()), state);
    // "/" belongs to root (or, in a user namespace, to nobody this test runs as).
    if (::geteuid() != 0)
        QCOMPARE(SingleInstance::privateDirectory(QStringLiteral("/"), QStringLiteral("/")),
                 QString());
}

// Supplies main() with an application object and runs the private slots. The .moc include after it
// is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(StartupTest)
#include "ui_startup_test.moc"
