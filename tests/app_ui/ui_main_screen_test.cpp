// The main screen: connect, the session check, sign-out and the forced sign-out, the auto-connect
// check box with its autostart entry, the version notice, and the masked user name.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QtTest>

#include "app_ui_fixture.h"
#include "localizable.h"
#include "login_items.h"
#include "rb_button.h"
#include "token_error_notifier.h"
#include "user_name_mask.h"
#include "version_notice.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::testing;
using namespace std::chrono_literals;

// The window cases build a Fixture, bring up the main screen, drive it with mouse clicks and
// prepared answers, and then check labels, geometry, stored settings and recorded calls. Slots
// ending in _data supply rows, and Qt Test runs the slot of the same name once for each. Answers
// come by two routes: the session request made by the connect button is completed by hand in
// answerSession(), while actions such as checkConnection, login and checkVersion are answered by
// the function given to setScript(). Time moves through f.advance(), and settle() or waitUntil()
// lets pending work arrive before a check. The cases for versions, autostart entries, masking and
// links call their functions directly.
class MainScreenTest : public QObject {
    Q_OBJECT
 private slots:
    // Qt Test calls this before each test function and each data row, so texts compared through
    // Localizable do not depend on what ran before.
    void init() { Localizable::setLanguage(Localizable::Language::English); }
    void layout();
    void connectClick_data();
    void connectClick();
    void failedSessionRequestShowsItsMessage_data();
    void failedSessionRequestShowsItsMessage();
    void sessionCheckEveryMinuteUntilSignedOut();
    void sessionCheckRefusal_data();
    void sessionCheckRefusal();
    void signOutForgetsTheStoredSignIn();
    void forcedSignOut();
    void checkBoxAndAutostartEntry();
    void autostartEntryOfAnotherProgramIsLeftAlone();
    void autostartExecQuoting_data();
    void autostartExecQuoting();
    void versionCompare_data();
    void versionCompare();
    void versionNotice_data();
    void versionNotice();
    void versionButtonOpensTheAddress();
    void maskedUserName_data();
    void maskedUserName();
    void hyperlinks();
};

namespace {

void showMain(Fixture& f) {
    f.startOnMainScreen();
    // The helper is reported ready after the screen is up, so a plain click on the connect button
    // can go on to a session request. A test that wants it otherwise sets it again afterwards, as
    // connectClick() does.
    f.setHelperReady(true);
}

// Answers the pending session request (the fake account's newest) with an answer or an error.
void answerSession(Fixture& f, const std::optional<app::AccountServiceError>& error) {
    auto& requests = f.controller.account->requests;
    // On failure QVERIFY records it and returns from this helper alone; the calling test carries
    // on.
    QVERIFY(!requests.empty());
    if (error) {
        // A failure passes no answer and the error; a success below passes the answer and no
        // error. Exactly one of the two is set.
        requests.back().completion(std::nullopt, error);
    } else {
        // The values in the answer have to be encrypted to the public key that came with this very
        // request, so the key is taken from the request and not made up here.
        const QString key = requests.back().pubKey;
        requests.back().completion(
            QJsonObject{{"ok", true},
                        {"tkey", encryptTo(key, "0123456789abcdef0123456789abcdef")},
                        {"sessionid", encryptTo(key, "1234567890123")}},
            std::nullopt);
    }
    // Lets the window react to the answer, so callers can check the result straight away.
    f.settle();
}

}  // namespace

void MainScreenTest::layout() {
    Fixture f;
    showMain(f);
    QWidget* background = f.vc->mainBgView();
    QCOMPARE(background->geometry(), QRect(0, 97, ViewController::kWidth, 300));
    QCOMPARE(f.find<QLabel>("userNameTitle")->geometry(), QRect(116, 0, 80, 14));
    // QRect::right() is left + width - 1, hence the extra 1: the label ends 116 px from the right
    // edge, in line with the 240 px controls below it.
    QCOMPARE(f.find<QLabel>("userInfoLabel")->geometry().right(), ViewController::kWidth - 116 - 1);
    QCOMPARE(f.find<QLabel>("userNameLabel")->geometry(), QRect(116, 18, 240, 20));
    QCOMPARE(f.find<RBButton>("connnectBtn")->geometry(), QRect(116, 42, 240, 32));
    QCOMPARE(f.find<RBButton>("loginOutBtn")->geometry(), QRect(116, 78, 240, 24));
    QCOMPARE(f.find<QCheckBox>("checkBox")->geometry(), QRect(116, 106, 150, 17));
    QCOMPARE(f.find<RBButton>("loginOutBtn")->attributedTitle().color, QColor(0xFF, 0x9A, 0x00));
    // The screen lies below the shared parts of the window.
    QCOMPARE(f.vc->view()->children().indexOf(background) <
                 f.vc->view()->children().indexOf(f.vc->tipsLable()),
             true);

    // A second visit replaces the screen.
    QPointer<QWidget> old = background;
    // Visits the main screen again for the same user while the first screen is still up.
    f.vc->switchToMainView(f.appModel->currentUser());
    f.settle();
    // The QPointer turns null once the widget is deleted, so this shows that the old screen is
    // gone and not merely hidden.
    QVERIFY(!old);
    // Two visits leave one entry in the list, not one for each visit.
    QCOMPARE(f.vc->hiddenViews().size(), 1);
}

void MainScreenTest::connectClick_data() {
    QTest::addColumn<bool>("ready");
    // Cast to app::WQStatus in the test. With the helper ready, 0 and 5 lead to a new session
    // request, while 1, 2 and 4 make the same button disconnect.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expect");  // "tip", "disconnect", "connect"
    QTest::newRow("helper not ready") << false << 0 << "tip";
    QTest::newRow("disconnected") << true << 0 << "connect";
    QTest::newRow("failed") << true << 5 << "connect";
    QTest::newRow("connected") << true << 1 << "disconnect";
    QTest::newRow("connecting") << true << 2 << "disconnect";
    QTest::newRow("reconnect pending") << true << 4 << "disconnect";
}

void MainScreenTest::connectClick() {
    QFETCH(bool, ready);
    QFETCH(int, status);
    QFETCH(QString, expect);
    Fixture f;
    showMain(f);
    // Has to come after showMain(), which reports the helper as ready.
    f.setHelperReady(ready);
    f.vc->connectHelp()->setStatus(static_cast<app::WQStatus>(status));
    f.settle();
    // Drops the calls made while the screen and the status were set up, so the disconnect counted
    // below comes from the click.
    f.controller.link->calls.clear();

    RBButton* button = f.find<RBButton>("connnectBtn");
    // A disabled button ignores mouse clicks, and the status set above may have disabled it.
    // Enabling it here lets the connecting rows test what the click does.
    button->setEnabled(true);
    QTest::mouseClick(button, Qt::LeftButton);
    f.advance(20ms);

    if (expect == QLatin1String("tip")) {
        QCOMPARE(f.vc->tipsLable()->text(), Localizable::text("helper_install_tips"));
        // The tip takes the place of the request: without a ready helper no session is asked for.
        QVERIFY(f.controller.account->requests.empty());
    } else if (expect == QLatin1String("disconnect")) {
        // Shows that the disconnect is marked as the user's own wish, besides being sent over the
        // link.
        QVERIFY(f.vc->connectHelp()->disconnectFromUser());
        QVERIFY(f.controller.link->count("disconnect") >= 1);
        QVERIFY(f.controller.account->requests.empty());
    } else {
        QCOMPARE(f.controller.account->requests.size(), size_t(1));
        // The request has not been answered yet, so the status changes to connecting on the click
        // itself and not on the answer.
        QCOMPARE(f.vc->connectHelp()->status(), app::WQStatusConnecting);
    }
}

void MainScreenTest::failedSessionRequestShowsItsMessage_data() {
    QTest::addColumn<QJsonObject>("userInfo");
    QTest::addColumn<QString>("shown");
    QTest::newRow("service message") << QJsonObject{{"msg", "quota used up"}} << "quota used up";
    // Without a usable msg the tip falls back to one fixed text. It is written out here and not
    // looked up, because it is the same even though init() has chosen English.
    QTest::newRow("no message") << QJsonObject{} << "连接初始化失败";
    QTest::newRow("empty message") << QJsonObject{{"msg", ""}} << "连接初始化失败";
}

void MainScreenTest::failedSessionRequestShowsItsMessage() {
    QFETCH(QJsonObject, userInfo);
    QFETCH(QString, shown);
    Fixture f;
    showMain(f);
    QTest::mouseClick(f.find<RBButton>("connnectBtn"), Qt::LeftButton);
    f.advance(20ms);
    // The error carries a text of its own, "refused", which must not appear: the tip comes from
    // msg in the user info or from the fallback.
    answerSession(f, app::AccountServiceError{"QVTokennError", -120, "refused", userInfo});
    QCOMPARE(f.vc->tipsLable()->text(), shown);
    // A refused session must not start the periodic check, and the next line shows that not even a
    // first check was sent.
    QVERIFY(!f.vc->checkConnectTimerRunning());
    QCOMPARE(f.requestsFor("checkConnection"), size_t(0));
}

void MainScreenTest::sessionCheckEveryMinuteUntilSignedOut() {
    Fixture f;
    showMain(f);
    // Accepts the session check and refuses other actions. The ISP in the answer serves as a
    // marker that the reply was really taken in.
    f.setScript([](const QString& action, const QJsonObject&) {
        return action == QLatin1String("checkConnection")
                   ? okAnswer({{"ipinfo", QJsonObject{{"ISP", "cucc"}}}})
                   : refusal("no");
    });
    QTest::mouseClick(f.find<RBButton>("connnectBtn"), Qt::LeftButton);
    f.advance(20ms);
    answerSession(f, std::nullopt);
    QVERIFY(f.vc->checkConnectTimerRunning());
    // The first check goes out as soon as the session is accepted, without waiting for a full
    // period.
    QVERIFY(f.waitUntil([&] { return f.requestsFor("checkConnection") == 1; }));  // at once
    QVERIFY(f.waitUntil([&] { return f.vc->connectHelp()->user_ISP() == "cucc"; }));
    // Stopping one second short and then adding that second pins the period to 60 seconds: the
    // count is still 1 after 59 s and reaches 2 after 60.
    f.advance(59s);
    QCOMPARE(f.requestsFor("checkConnection"), size_t(1));
    f.advance(1s);
    QVERIFY(f.waitUntil([&] { return f.requestsFor("checkConnection") == 2; }));
    // A disconnect does not stop the check.
    f.vc->connectHelp()->setStatus(app::WQStatusDisconnected);
    f.advance(60s);
    QVERIFY(f.waitUntil([&] { return f.requestsFor("checkConnection") == 3; }));
    // After sign-out the next tick stops it without a request.
    QTest::mouseClick(f.find<RBButton>("loginOutBtn"), Qt::LeftButton);
    // Sign-out by itself is not expected to stop the timer at this point; the tick that follows
    // does.
    f.settle();
    f.advance(60s);
    QVERIFY(!f.vc->checkConnectTimerRunning());
    // Two more periods go by and the total stays at 3, so the timer is stopped and not just
    // skipping a request.
    f.advance(120s);
    QCOMPARE(f.requestsFor("checkConnection"), size_t(3));
}

void MainScreenTest::sessionCheckRefusal_data() {
    QTest::addColumn<QString>("domain");
    QTest::addColumn<bool>("drops");
    // Both rows send the code -120. The error domain decides: a refusal by the service drops the
    // connection, while a failed HTTP status with that code in its body leaves it up.
    QTest::newRow("service refusal") << "QVTokennError" << true;
    QTest::newRow("HTTP status with the same code") << "QV" << false;
}

void MainScreenTest::sessionCheckRefusal() {
    QFETCH(QString, domain);
    QFETCH(bool, drops);
    // Declared before the Fixture so that it outlives it, since the script keeps a reference to
    // it.
    QSemaphore gate;  // the check's answer waits until the tunnel is up
    Fixture f;
    showMain(f);
    f.setScript([domain, &gate](const QString& action, const QJsonObject&) {
        if (action != QLatin1String("checkConnection"))
            return refusal("no");
        // Blocks whoever runs the script until the test releases the gate, so the script must run
        // on another thread than the test. One release lets one check through; the actions refused
        // above do not touch the gate.
        gate.acquire();
        // A status of 500 makes this a transport failure even though its body looks like a
        // refusal.
        if (domain == QLatin1String("QV"))
            return app::fakes::answer(500, R"({"code": -120, "msg": "busy"})");
        return refusal("session ended");
    });
    QTest::mouseClick(f.find<RBButton>("connnectBtn"), Qt::LeftButton);
    f.advance(20ms);
    answerSession(f, std::nullopt);
    // Set by hand while the answer is held back, so the refusal meets a connection that is up.
    f.vc->connectHelp()->setStatus(app::WQStatusConnected);
    f.settle();
    f.controller.link->calls.clear();
    // Together with clearing the calls this gives a known start: the flag and the disconnect count
    // below can change through the held answer alone.
    f.vc->connectHelp()->setDisconnectFromUser(false);
    // Makes sure the check has been sent before the gate opens.
    QVERIFY(f.waitUntil([&] { return f.requestsFor("checkConnection") == 1; }));
    gate.release();
    f.drainService();  // the answer has come
    f.settle();
    // Compared with drops and not just verified, so the HTTP row also proves that nothing was
    // disconnected.
    QCOMPARE(f.vc->connectHelp()->disconnectFromUser(), drops);
    QCOMPARE(f.controller.link->count("disconnect") >= 1, drops);
    if (drops)
        QCOMPARE(f.vc->tipsLable()->text(), QString("session ended"));
    // Holds for both rows: not even a refusal by the service stops the periodic check. Signing out
    // does that, as the test above shows.
    QVERIFY(f.vc->checkConnectTimerRunning());
}

void MainScreenTest::signOutForgetsTheStoredSignIn() {
    Fixture f;
    // Stored credentials together with a script that accepts the login let start() reach the main
    // screen without a click.
    f.storeCredentials("alice@corp", "s3cret");
    f.setScript([](const QString& action, const QJsonObject&) {
        return action == QLatin1String("login") ? okAnswer(loginAnswer("alice@corp", true))
                                                : refusal("no");
    });
    // Has to be stored before start(), so that it is in place when the window comes up.
    f.controller.defaults->setValue("LastLoginPhoneKey", "alice@corp");
    f.start();
    QVERIFY(f.vc->mainBgView());
    QTest::mouseClick(f.find<RBButton>("loginOutBtn"), Qt::LeftButton);
    f.settle();
    QVERIFY(f.vc->connectHelp()->disconnectFromUser());
    // At least one and not exactly one, since the test does not care whether the disconnect is
    // sent more than once.
    QVERIFY(f.controller.link->count("disconnect") >= 1);
    QVERIFY(!f.appModel->currentUser());
    // The name and the secret both have to go, or the next start could sign in again by itself.
    QVERIFY(f.appModel->username().isEmpty());
    QVERIFY(f.appModel->secret().isEmpty());
    QVERIFY(f.vc->loginBgView() && f.vc->loginBgView()->isVisible());
    QVERIFY(!f.vc->mainBgView()->isVisible());
    // The stored sign-in is gone, yet the form still offers the last name, so the user has just
    // the password to type.
    QCOMPARE(f.find<QLineEdit>("nameField")->text(), QString("alice@corp"));
    // Signing out is a local matter here: the service gets no logout request.
    QCOMPARE(f.requestsFor("logout"), size_t(0));
}

void MainScreenTest::forcedSignOut() {
    Fixture f;
    f.storeCredentials("alice@corp", "s3cret");
    showMain(f);
    // The notifier is a single object for the whole program, so the message reaches the window
    // without passing through a request of this test.
    app::TokenErrorNotifier::instance().post(QJsonObject{{"msg", "please login again"}});
    f.settle();
    f.settle();
    QVERIFY(!f.appModel->currentUser());
    QVERIFY(f.appModel->username().isEmpty());
    QVERIFY(f.vc->connectHelp()->disconnectFromUser());
    QVERIFY(f.vc->loginBgView() && f.vc->loginBgView()->isVisible());
    // Checked after the change of screens: the reason for the sign-out has to survive the switch
    // and be readable on the sign-in screen.
    QCOMPARE(f.vc->tipsLable()->text(), QString("please login again"));
}

void MainScreenTest::checkBoxAndAutostartEntry() {
    Fixture f;
    showMain(f);
    // The entry is looked for under the fixture's own folder.
    const QString entry = f.autostart.path() + "/autostart/Quorvane.desktop";
    QCheckBox* box = f.find<QCheckBox>("checkBox");
    QVERIFY(!box->isChecked());
    QVERIFY(!f.vc->isStartAtLogin());

    // mouseClick() aims at the centre by default, which may lie beyond the end of a short text.
    // Five pixels from the left hits the box itself whatever the length of the caption.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    QVERIFY(box->isChecked());
    QVERIFY(f.vc->bootConnect());
    // One click has three effects, checked one by one: the flag in the window, the stored setting
    // and the file on disk.
    QCOMPARE(f.controller.defaults->value("BootEntryKey").toInt(), 1);
    QVERIFY(QFile::exists(entry));
    QVERIFY(f.vc->isStartAtLogin());
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.startsWith("[Desktop Entry]\n"));
    // The newlines on both sides make this match the whole line, so extra arguments or quotes
    // around the path would fail.
    QVERIFY(content.contains("\nExec=/opt/Quorvane/bin/Quorvane\n"));
    file.close();

    // On again with the entry in place: the same single entry.
    QVERIFY(f.vc->setStartAtLogin(true));
    // Counts the files in the folder, so a second entry under some other name would be caught too.
    QCOMPARE(QDir(f.autostart.path() + "/autostart").entryList(QDir::Files).size(), 1);

    // The second click has to undo the whole of the first: the setting goes back to 0 and the file
    // is removed.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    QVERIFY(!box->isChecked());
    QCOMPARE(f.controller.defaults->value("BootEntryKey").toInt(), 0);
    QVERIFY(!QFile::exists(entry));
    QVERIFY(!f.vc->isStartAtLogin());
}

void MainScreenTest::autostartEntryOfAnotherProgramIsLeftAlone() {
    QTemporaryDir dir;
    // Works straight in the temporary folder, with no window involved.
    LoginItems items(dir.path(), "/opt/Quorvane/bin/Quorvane");
    QFile file(items.entryPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Same file name but a different program in Exec, which is what marks the entry as not ours.
    file.write("[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n");
    file.close();
    QVERIFY(!items.isStartAtLogin());
    // Switching off counts as a success, since our program does not start at login either way, but
    // the foreign file has to stay.
    QVERIFY(items.setStartAtLogin(false));
    QVERIFY(QFile::exists(items.entryPath()));
    QVERIFY(items.setStartAtLogin(true));  // made ours
    QVERIFY(items.isStartAtLogin());
    // No folder can be made: the failure is answered, never thrown.
    LoginItems nowhere("/proc/no-such/autostart", "/opt/Quorvane/bin/Quorvane");
    // /proc takes no new folders, not even from root, so this fails in the same way whatever user
    // runs the test.
    QVERIFY(!nowhere.setStartAtLogin(true));
    QVERIFY(!nowhere.isStartAtLogin());
}

void MainScreenTest::autostartExecQuoting_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/usr/local/bin/Quorvane"
                           << "/usr/local/bin/Quorvane";
    // A space needs double quotes around the path; the plain path above stays bare.
    QTest::newRow("space") << "/opt/My Apps/Quorvane"
                           << "\"/opt/My Apps/Quorvane\"";
    // Two layers of escaping meet here. Quoting puts one backslash before $ and before the double
    // quote, and the string rules of desktop files then double it. The file therefore holds two
    // backslashes before each, which this C++ literal spells as four.
    QTest::newRow("dollar and quote") << "/opt/a$b\"c"
                                      << "\"/opt/a\\\\$b\\\\\"c\"";
    // A single % starts a field code in Exec, so a literal one is doubled. It does not call for
    // quotes.
    QTest::newRow("percent") << "/opt/100%/Quorvane"
                             << "/opt/100%%/Quorvane";
    QTest::newRow("relative") << "Quorvane"
                              << "";
    QTest::newRow("newline") << "/opt/a\nb"
                             << "";
}

void MainScreenTest::autostartExecQuoting() {
    QFETCH(QString, path);
    QFETCH(QString, exec);
    QCOMPARE(LoginItems::execValue(path), exec);
}

void MainScreenTest::versionCompare_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("sign");
    // Fields compare as numbers: 10 is greater than 3, although as text "1.1.10" sorts before
    // "1.1.3".
    QTest::newRow("1.1.10 > 1.1.3") << "1.1.10"
                                    << "1.1.3" << 1;
    QTest::newRow("1.2 > 1.1.3") << "1.2"
                                 << "1.1.3" << 1;
    QTest::newRow("2.0.0 > 1.1.3") << "2.0.0"
                                   << "1.1.3" << 1;
    QTest::newRow("1.1.3 = 1.1.3") << "1.1.3"
                                   << "1.1.3" << 0;
    // A missing field counts as 0, so versions of different length can be equal.
    QTest::newRow("1.1 = 1.1.0") << "1.1"
                                 << "1.1.0" << 0;
    QTest::newRow("1.0.9 < 1.1.3") << "1.0.9"
                                   << "1.1.3" << -1;
    QTest::newRow("letters read 0") << "x.y"
                                    << "0.0" << 0;
    // Reading stops at the first character that is not a digit, so "4beta" counts as 4 and beats
    // 3.
    QTest::newRow("leading digits") << "1.1.4beta"
                                    << "1.1.3" << 1;
    // A number too large for the field stays at the top of the range. If it wrapped round it could
    // turn negative and compare as older.
    QTest::newRow("huge field saturates") << "99999999999999999999999"
                                          << "1" << 1;
}

void MainScreenTest::versionCompare() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, sign);
    const int r = compareVersions(a, b);
    // Reduces the result to -1, 0 or 1, so compareVersions() is free to return any positive or
    // negative number: 7 becomes 1.
    QCOMPARE((r > 0) - (r < 0), sign);
}

void MainScreenTest::versionNotice_data() {
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<bool>("notice");
    // An https address, shared by the rows that test something other than the address.
    const QString url = "https://example.test/download";
    QTest::newRow("newer") << QJsonObject{{"ok", true}, {"version", "1.1.10"}, {"url", url}}
                           << true;
    QTest::newRow("newer minor") << QJsonObject{{"ok", true}, {"version", "1.2"}, {"url", url}}
                                 << true;
    QTest::newRow("same") << QJsonObject{{"ok", true}, {"version", "1.1.3"}, {"url", url}} << false;
    // Newer and with a good address, so ok alone decides this row.
    QTest::newRow("ok false") << QJsonObject{{"ok", false}, {"version", "2.0"}, {"url", url}}
                              << false;
    // The version here would earn a notice; the plain http scheme is what rules it out. The file
    // row below does the same for a local path.
    QTest::newRow("http address") << QJsonObject{{"ok", true},
                                                 {"version", "2.0"},
                                                 {"url", "http://example.test/"}}
                                  << false;
    QTest::newRow("file address") << QJsonObject{{"ok", true},
                                                 {"version", "2.0"},
                                                 {"url", "file:///etc/passwd"}}
                                  << false;
    QTest::newRow("no version") << QJsonObject{{"ok", true}, {"url", url}} << false;
}

void MainScreenTest::versionNotice() {
    QFETCH(QJsonObject, answer);
    QFETCH(bool, notice);
    // Checks just whether there is a notice, measured against 1.1.3 as the installed version.
    QCOMPARE(bool(versionNoticeFor(answer, "1.1.3")), notice);
}

void MainScreenTest::versionButtonOpensTheAddress() {
    Fixture f;
    // Answers the version check alone; other actions, the login among them, are refused.
    f.setScript([](const QString& action, const QJsonObject&) {
        return action == QLatin1String("checkVersion")
                   ? okAnswer({{"version", "1.2.0"}, {"url", "https://example.test/get"}})
                   : refusal("no");
    });
    f.start();
    // The button does not exist until the answer has arrived, so its presence is the sign to wait
    // for.
    QVERIFY(f.waitUntil([&] { return f.vc->versionBtn() != nullptr; }));
    RBButton* button = f.vc->versionBtn();
    // The button takes the place of the plain version label, which is emptied so the two texts do
    // not overlap.
    QVERIFY(f.vc->versionTips()->text().isEmpty());
    QCOMPARE(button->attributedTitle().text, Localizable::text("version_tips_1") + "1.2.0, " +
                                                 Localizable::text("version_tips_2") + "1.1.3");
    // 80 px wide with 20 px left on the right, and 14 px high, so taking 7 from the centre of the
    // old label puts the button on the same line.
    QCOMPARE(button->geometry(), QRect(ViewController::kWidth - 20 - 80,
                                       f.vc->versionTips()->geometry().center().y() - 7, 80, 14));
    // Runs the button's action directly, without a mouse event. The fixture records the address in
    // openedUrls, where it can be compared.
    button->qv_doBlock();
    QCOMPARE(f.openedUrls.size(), size_t(1));
    QCOMPARE(f.openedUrls[0], QUrl("https://example.test/get"));
}

void MainScreenTest::maskedUserName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("masked");
    // The first three characters stay, characters four to seven give way to four stars, and the
    // rest from the eighth on is kept: "orp" is characters 8 to 10.
    QTest::newRow("long") << "alice@corp"
                          << "ali****orp";
    QTest::newRow("seven") << "abcdefg"
                           << "abc****";
    // Just two characters are hidden, yet four stars appear, so the mask does not give away the
    // length of a short name.
    QTest::newRow("five") << "abcde"
                          << "abc****";
    // Three characters or fewer leave nothing to hide, so no stars are added.
    QTest::newRow("three") << "abc"
                           << "abc";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("chinese") << "张三丰的账号名"
                             << "张三丰****";
    // Each of these characters takes two QChars, so eight of them make 16 units. Counting units
    // would cut one in half; counting whole characters keeps three, hides four and keeps the
    // eighth.
    QTest::newRow("outside the basic plane")
        << QString::fromUtf8("😀😀😀😀😀😀😀😀") << QString::fromUtf8("😀😀😀****😀");
}

void MainScreenTest::maskedUserName() {
    QFETCH(QString, name);
    QFETCH(QString, masked);
    // The full name is needed because inside this method the bare name means the test slot itself.
    QCOMPARE(quorvane::ui::maskedUserName(name), masked);
}

void MainScreenTest::hyperlinks() {
    QFont font(QStringLiteral("Sans"));
    font.setPointSize(12);
    const QString link = ViewController::hyperlinkFromString(
        QStringLiteral("Terms & <b>"), QUrl(QStringLiteral("https://example.com/a?b=1&c=\"x\"")),
        font);
    // Address and text are treated differently: the quotes in the query become %22 and its &
    // becomes &amp;, while the text has its markup escaped so that <b> shows as typed. Family and
    // size come from the font passed in.
    QCOMPARE(link, QString("<a href=\"https://example.com/a?b=1&amp;c=%22x%22\" "
                           "style=\"color:#007aff;text-decoration:underline;"
                           "font-family:'Sans';font-size:12pt;\">Terms &amp; &lt;b&gt;</a>"));

    QLabel label(QStringLiteral("Read the terms and the privacy terms <now>."));
    label.setFont(font);
    // One word is contained in the other, so the text "privacy terms" could match both entries.
    ViewController::setHyperlinkDic({{"terms", QUrl("https://example.com/t")},
                                     {"privacy terms", QUrl("https://example.com/p")},
                                     {"", QUrl("https://example.com/empty")}},
                                    &label);
    // The label was plain before; without rich text the markup would be shown as characters.
    QCOMPARE(label.textFormat(), Qt::RichText);
    QVERIFY(label.openExternalLinks());
    QCOMPARE(label.textInteractionFlags(), Qt::TextBrowserInteraction);
    const QString html = label.text();
    // The single "terms" and the "privacy terms" give one link each. The "terms" inside the longer
    // phrase must not become a third, nested link.
    QCOMPARE(html.count("<a href="), 2);
    QVERIFY(html.startsWith("Read the <a href=\"https://example.com/t\""));
    QVERIFY(html.contains("the <a href=\"https://example.com/p\""));  // the longer word
    // The text outside the links is escaped as well. Otherwise <now> would be read as a tag and
    // vanish from the label.
    QVERIFY(html.endsWith(" &lt;now&gt;."));
}

// Supplies a main() that creates the QApplication the widgets need. The .moc include after it is
// required because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(MainScreenTest)
#include "ui_main_screen_test.moc"
