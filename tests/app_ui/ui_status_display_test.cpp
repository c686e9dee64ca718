// The status display: the connect button, the window and the status item for every tunnel state
// and every helper availability.
#include <QtTest>

#include "app_ui_fixture.h"
#include "localizable.h"
#include "rb_button.h"
#include "tips_line.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::testing;
using namespace std::chrono_literals;

namespace {

// Blue is the look of a button whose press connects, which in the table below means the
// disconnected and failed states. The other states use orange.
const QColor kBlue(0x00, 0x7B, 0xFF);
const QColor kBlueHover(0x00, 0x6A, 0xE8);
const QColor kOrange(0xFF, 0x9A, 0x00);
const QColor kOrangeHover(0xE7, 0x8A, 0x00);
const QColor kOrangeNow(0xF2, 0x9E, 0x2A);

// Looks the key up in the language that is set at the moment of the call.
QString text(const char* key) {
    return Localizable::text(QString::fromLatin1(key));
}

}  // namespace

// Feeds tunnel states and helper availabilities straight into the view controller and checks what
// the button, the status item, the tips line and the window make of them. Two tables cover the
// single states, each row on a fresh Fixture. The other cases cover sequences, where the outcome
// depends on one-shot flags, on the delayed hide or on a pending automatic connect. Many of them
// first let more than a second pass, so that a window that stays hidden is not merely held back by
// the limit on showMainVC().
class StatusDisplayTest : public QObject {
    Q_OBJECT
 private slots:
    void init() { Localizable::setLanguage(Localizable::Language::English); }
    void statusTable_data();
    void statusTable();
    void helperAvailability_data();
    void helperAvailability();
    void reconnectPendingKeepsTheWindowWhereItIs();
    void failedReconnectAttemptDoesNotBringTheWindowForward();
    void connectedHidesTheWindowAfterTwoSecondsUnlessANewStateComes();
    void automaticConnectHidesAtOnce();
    void pendingAutoConnectKeepsTheButtonDisabled();
};

void StatusDisplayTest::statusTable_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("helperReady");
    QTest::addColumn<QString>("title");  // after a connected tunnel
    QTest::addColumn<bool>("orange");
    QTest::addColumn<bool>("buttonEnabled");
    QTest::addColumn<bool>("itemEnabled");
    QTest::addColumn<bool>("itemOn");
    // Every row starts with the window hidden, so true means that the state itself brought it
    // forward. Only disconnected and failed do.
    QTest::addColumn<bool>("windowShown");

    const QString connect = text("connect");
    const QString disconnect = text("helper_disconnect");
    // status, ready, title, orange, button enabled, item enabled, item on, window forward
    QTest::newRow("0 disconnected")
        << 0 << true << connect << false << true << true << false << true;
    // A helper that is not ready locks only the button; the status item stays usable.
    QTest::newRow("0 disconnected, helper not ready")
        << 0 << false << connect << false << false << true << false << true;
    QTest::newRow("1 connected") << 1 << true << disconnect << true << true << true << true
                                 << false;
    // While a connect is under way both controls are locked, but the status item already shows its
    // "on" image.
    QTest::newRow("2 connecting") << 2 << true << text("helper_connecting") << true << false
                                  << false << true << false;
    QTest::newRow("3 reconnecting")
        << 3 << true << text("helper_reconnecting") << true << false << false << true << false;
    // The button offers to disconnect although the status item is off: a waiting reconnect can
    // still be called off.
    QTest::newRow("4 reconnect pending")
        << 4 << true << disconnect << true << true << true << false << false;
    QTest::newRow("5 failed") << 5 << true << connect << false << true << true << false << true;
    QTest::newRow("6 disconnecting")
        << 6 << true << disconnect << true << false << false << false << false;
    // A number without a meaning of its own leaves the title and colour as the connected state set
    // them, while the status item goes off.
    QTest::newRow("7 unknown") << 7 << true << disconnect << true << true << true << false << false;
    QTest::newRow("7 unknown, helper not ready")
        << 7 << false << disconnect << true << false << true << false << false;
}

void StatusDisplayTest::statusTable() {
    QFETCH(int, status);
    QFETCH(bool, helperReady);
    QFETCH(QString, title);
    QFETCH(bool, orange);
    QFETCH(bool, buttonEnabled);
    QFETCH(bool, itemEnabled);
    QFETCH(bool, itemOn);
    QFETCH(bool, windowShown);

    Fixture f;
    f.startOnMainScreen();
    f.setHelperReady(true);
    // From a connected tunnel, whose window has hidden.
    f.vc->connectStatus(app::WQStatusConnected, QString());
    // Past the two seconds after which a connected tunnel hides the window.
    f.advance(2500ms);
    QVERIFY(!f.window->isVisible());
    f.advance(1500ms);  // past the one-second guard of showMainVC
    // Changed only now, so the rows with an unready helper start from the same connected, hidden
    // state as the rest.
    f.setHelperReady(helperReady);

    // The cast lets the table pass numbers such as 7 that stand for no known state. The message is
    // empty, so any text shown is the controller's own.
    f.vc->connectStatus(static_cast<app::WQStatus>(status), QString());
    f.settle();

    RBButton* button = f.find<RBButton>("connnectBtn");
    QVERIFY(button);
    QCOMPARE(button->attributedTitle().text, title);
    QCOMPARE(button->attributedTitle().color, QColor(Qt::white));
    QCOMPARE(button->attributedTitle().font.pixelSize(), 14);
    QVERIFY(button->attributedTitle().font.bold());
    QCOMPARE(button->backgroundNormalColor(), orange ? kOrange : kBlue);
    QCOMPARE(button->backgroundHoverColor(), orange ? kOrangeHover : kBlueHover);
    QCOMPARE(button->isEnabled(), buttonEnabled);
    QCOMPARE(f.delegate->statusItemEnabled(), itemEnabled);
    QCOMPARE(f.delegate->statusMenu()->isEnabled(), itemEnabled);
    QCOMPARE(f.delegate->statusItemImage(), itemOn ? QString("yelto_on") : QString("yelto_off"));
    // The menu item follows the status item's image and not the button's title. In state 4 the
    // button reads disconnect while the menu item reads connect.
    QCOMPARE(f.delegate->connectMenuItem()->text(),
             itemOn ? text("helper_disconnect") : text("connect"));
    QCOMPARE(f.window->isVisible(), windowShown);
    // With an empty message a failure still has to be explained, so a built-in text appears in the
    // tips line.
    if (status == 5) {
        QCOMPARE(f.vc->tipsLable()->text(), QString("login session失败, 或 helper 异常中断"));
        QVERIFY(f.vc->tipsLable()->isVisible());
    }
}

void StatusDisplayTest::helperAvailability_data() {
    QTest::addColumn<int>("availability");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("0 not installed") << 0 << text("helper_tips_uninstall") << false;
    QTest::newRow("1 starting") << 1 << text("helper_tips_start") << false;
    QTest::newRow("2 ready") << 2 << text("helper_tips_connect") << true;
    QTest::newRow("3 failed") << 3 << text("helper_tips_faile") << false;
    QTest::newRow("4 updating") << 4 << text("helper_tips_update") << false;
    // A value outside the known range gets the general error text and leaves the button locked.
    QTest::newRow("9 unknown") << 9 << text("helper_tips_error") << false;
}

void StatusDisplayTest::helperAvailability() {
    QFETCH(int, availability);
    QFETCH(QString, tip);
    QFETCH(bool, enabled);
    Fixture f;
    f.startOnMainScreen();
    // Reports the availability directly to the controller, so the button and the tip come from
    // this one call.
    f.vc->helperWQXPCStatus(static_cast<app::WQXPCStatus>(availability));
    f.settle();
    QCOMPARE(f.find<RBButton>("connnectBtn")->isEnabled(), enabled);
    QCOMPARE(f.vc->tipsLable()->text(), tip);
    QVERIFY(f.vc->tipsLable()->isVisible());
    // The tip is gone once exactly its display time has passed.
    f.advance(TipsLine::kShowFor);
    QVERIFY(!f.vc->tipsLable()->isVisible());
}

void StatusDisplayTest::reconnectPendingKeepsTheWindowWhereItIs() {
    Fixture f;
    f.startOnMainScreen();
    f.setHelperReady(true);
    f.vc->connectStatus(app::WQStatusConnected, QString());
    f.advance(2500ms);
    QVERIFY(!f.window->isVisible());
    // Gets past the one-second limit, so only the pending reconnect can be the reason why the
    // window stays hidden below.
    f.advance(2000ms);
    f.vc->connectStatus(app::WQStatusReconnectPending, QString());
    // The pending state sets this flag, and the next disconnected state uses it up: that one
    // leaves the window hidden and clears the flag.
    QVERIFY(f.vc->isUserDisconnnect());
    f.vc->connectStatus(app::WQStatusDisconnected, QString());
    f.settle();
    QVERIFY(!f.window->isVisible());
    QVERIFY(!f.vc->isUserDisconnnect());
    // The next disconnect is the user's concern again and brings the window forward.
    f.vc->connectStatus(app::WQStatusDisconnected, QString());
    f.settle();
    QVERIFY(f.window->isVisible());
}

void StatusDisplayTest::failedReconnectAttemptDoesNotBringTheWindowForward() {
    Fixture f;
    f.startOnMainScreen();
    f.delegate->hiddenMainVC();
    f.advance(2000ms);
    // Works once: the next disconnected state leaves the window hidden and resets the flag, as the
    // last check shows.
    f.vc->connectHelp()->setDisconnectNotShowMain(true);
    f.vc->connectStatus(app::WQStatusDisconnected, QString());
    f.settle();
    QVERIFY(!f.window->isVisible());
    QVERIFY(!f.vc->connectHelp()->disconnectNotShowMain());
}

void StatusDisplayTest::connectedHidesTheWindowAfterTwoSecondsUnlessANewStateComes() {
    Fixture f;
    f.startOnMainScreen();
    f.vc->connectStatus(app::WQStatusConnected, QString());
    // Just short of the two seconds, so the hide is scheduled but has not happened.
    f.advance(1900ms);
    QVERIFY(f.window->isVisible());
    f.vc->connectStatus(app::WQStatusDisconnecting, QString());  // cancels the hide
    // Now 2900 ms after the first connected state. Without the cancellation the window would have
    // gone at 2000 ms.
    f.advance(1000ms);
    QVERIFY(f.window->isVisible());
    QVERIFY(!f.vc->mianHiddenTimerPending());
    f.vc->connectStatus(app::WQStatusConnected, QString());
    // A new connected state starts the full two seconds again; nothing of the earlier wait is
    // counted.
    f.advance(2000ms);
    QVERIFY(!f.window->isVisible());
    // Hiding also takes back the Regular policy that showing the window sets.
    QCOMPARE(f.delegate->activationPolicy(), AppDelegate::ActivationPolicy::Accessory);
}

void StatusDisplayTest::automaticConnectHidesAtOnce() {
    Fixture f;
    f.controller.defaults->setValue("BootEntryKey", 1);
    f.storeCredentials("alice@corp", "s3cret");
    f.setScript([](const QString& action, const QJsonObject&) {
        return action == QLatin1String("login") ? okAnswer(loginAnswer("alice@corp", true))
                                                : refusal("no");
    });
    f.start();
    // Made ready after start(), so one of the polls finds it. That takes at most 200 ms, and 500
    // ms more for the press, which fits in the 1000 ms below.
    f.setHelperReady(true);
    f.advance(1000ms);  // the next poll finds the helper ready; the connect 0.5 s later
    // Marks the connect as an automatic one. The connected state reads the mark and hides the
    // window without the two-second wait.
    QVERIFY(f.vc->bootConnectSuccess());
    QCOMPARE(f.controller.account->requests.size(), size_t(1));
    f.vc->connectStatus(app::WQStatusConnected, QString());
    f.settle();
    QVERIFY(!f.window->isVisible());
    // The mark is cleared with its use, so it applies to a single connect.
    QVERIFY(!f.vc->bootConnectSuccess());
}

void StatusDisplayTest::pendingAutoConnectKeepsTheButtonDisabled() {
    Fixture f;
    f.controller.defaults->setValue("BootEntryKey", 1);
    f.storeCredentials("alice@corp", "s3cret");
    f.setScript([](const QString& action, const QJsonObject&) {
        return action == QLatin1String("login") ? okAnswer(loginAnswer("alice@corp", true))
                                                : refusal("no");
    });
    f.start();
    QVERIFY(!f.find<RBButton>("connnectBtn")->isEnabled());
    QCOMPARE(f.vc->autoConnectCount(), 30);
    // Readiness alone would unlock the button, but the pending automatic connect takes precedence,
    // so the user cannot press it at the same time.
    f.setHelperReady(true);
    QVERIFY(!f.find<RBButton>("connnectBtn")->isEnabled());
    // Only a bound, because what matters is that the automatic connect is still pending and not
    // how many polls have run.
    QVERIFY(f.vc->autoConnectCount() >= 1);
}

QTEST_MAIN(StatusDisplayTest)
#include "ui_status_display_test.moc"
