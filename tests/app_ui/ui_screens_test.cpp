// The screen classes on their own, with the fake account service and a virtual clock: what each
// action asks of the service, what the screen reports for an answer, a refusal (with and without
// a message) and each empty field, the sign-in's request and refusal codes, and answers that come
// after the screen has gone. The account client's own HTTP client is never reached.
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <functional>
#include <memory>

#include "account_client_environment.h"
#include "bind_screens.h"
#include "common/manual_scheduler.h"
#include "connnect_help_fakes.h"
#include "fake_account_service.h"
#include "fake_http_client.h"
#include "fixed_device_information.h"
#include "hn_count_down_button.h"
#include "localizable.h"
#include "login_screen.h"
#include "login_types.h"
#include "memory_secret_store.h"
#include "open_account_screens.h"
#include "pv_api.h"
#include "pv_app_model.h"
#include "pv_user_model.h"
#include "rb_button.h"
#include "reset_password_screens.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::testing;

namespace {

// Gives a test the surroundings that a screen needs and a record of what the screen reports. A
// test builds a screen on the fixture's services, fills its fields by object name and presses a
// button, which puts a call into the fake account service. The test then answers that call through
// the same fake and runs settle(), since reports of an answer arrive on a later turn. watch()
// writes the reports as strings into events, so one list comparison checks their content, their
// order and that nothing else was reported.
class ScreenFixture {
 public:
    ScreenFixture() {
        // Any request through the static account client would land here.
        useAccountClient(http);
    }

    ScreenServices services() const { return ScreenServices{account, scheduler}; }

    // Notes what screen reports: its messages and its requests for the sign-in screen.
    template <typename Screen>
    Screen* watch(Screen* screen) {
        // These connections have no receiver object, so they last as long as the screen. The
        // handlers write into this fixture, which therefore has to be there whenever the screen
        // reports.
        QObject::connect(screen, &AccountScreen::message,
                         [this](const std::optional<QString>& text) {
                             // A report without text is noted as "message:-", which keeps it apart
                             // from one with an empty text, "message:".
                             events << QStringLiteral("message:") + text.value_or("-");
                         });
        QObject::connect(screen, &AccountScreen::signInRequested,
                         [this](std::optional<unsigned> type, const QString& name) {
                             // A missing type is noted as a dash, as in "signIn:-:ann". Both
                             // values go into one arg() call, so a percent sign in the name is not
                             // taken for a placeholder.
                             events << QStringLiteral("signIn:%1:%2")
                                           .arg(type ? QString::number(*type) : QStringLiteral("-"),
                                                name);
                         });
        return screen;
    }

    // A scheduled task may post an event, and an event may schedule another task, so one pass of
    // each is not enough for a chain. Three rounds carry such a chain through to its report.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            scheduler->runDue();
            QCoreApplication::processEvents();
        }
    }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeAccountService> account = std::make_shared<FakeAccountService>();
    std::shared_ptr<app::fakes::FakeHttpClient> http = std::make_shared<app::fakes::FakeHttpClient>(
        [](const app::HttpRequest&) { return app::fakes::transportFailure(-1, "unused"); });
    // Memory stores take the place of the saved settings and secrets, so a user stored by one test
    // does not reach the next.
    app::PVAppModel model{std::make_shared<app::testing::MemoryDefaults>(),
                          std::make_shared<app::fakes::MemorySecretStore>()};
    QWidget window;
    QStringList events;
};

// Splits each entry at its first equals sign: the part before it is the field's object name and
// everything after it is the text, further equals signs and spaces included. "nameField=" thus
// clears a field. A missing field fails the test and returns before the null pointer is used.
void fill(QWidget* screen, const QStringList& values) {
    for (const QString& pair : values) {
        const QString name = pair.section('=', 0, 0);
        auto* field = screen->findChild<QLineEdit*>(name);
        QVERIFY2(field, qPrintable(name));
        field->setText(pair.section('=', 1));
    }
}

// Runs the button's block directly and at once, with no mouse events, so the service call is
// already recorded when this returns.
void press(QWidget* screen, const char* name) {
    auto* button = screen->findChild<RBButton*>(QLatin1String(name));
    QVERIFY2(button, name);
    button->qv_doBlock();
}

// A fresh account screen by name: "open1", "open2", "reset1", "reset2", "bindU2F", "bindTOTP".
AccountScreen* makeScreen(ScreenFixture& f, const QString& which) {
    if (which == QLatin1String("open1"))
        return f.watch(new OpenAccountStepOne(f.services(), &f.window));
    if (which == QLatin1String("open2"))
        return f.watch(new OpenAccountStepTwo(f.services(), "138@corp", &f.window));
    if (which == QLatin1String("reset1"))
        return f.watch(new ResetPasswordStepOne(f.services(), &f.window));
    if (which == QLatin1String("reset2"))
        return f.watch(new ResetPasswordStepTwo(f.services(), "ann", &f.window));
    if (which == QLatin1String("bindU2F"))
        return f.watch(new BindU2FScreen(f.services(), "ann", &f.window));
    // The last case has no test of its own, so a misspelt name also ends here and gives the
    // authenticator screen.
    return f.watch(new BindTOTPScreen(f.services(), "ann", "qr", &f.window));
}

// One action of one account screen.
struct Action {
    const char* name;
    // A factory and not a finished screen, because each outcome of an action needs a new screen in
    // a new fixture.
    std::function<AccountScreen*(ScreenFixture&)> make;
    QStringList values;  // "field=text", every field the action needs
    const char* button;
    QString call;
    QStringList arguments;
    QString succeeded;  // what the screen reports for a successful answer
};

// Builds the table of actions with the call and the report that each must lead to. The two first
// steps get a connection of their own, since they succeed through their own signals and not
// through a sign-in request; opening an account, for instance, joins phone 138 and domain corp to
// "verified:138@corp".
std::vector<Action> accountActions() {
    using F = ScreenFixture;
    auto openOne = [](F& f) -> AccountScreen* {
        auto* s = f.watch(new OpenAccountStepOne(f.services(), &f.window));
        QObject::connect(s, &OpenAccountStepOne::verified,
                         [&f](const QString& n) { f.events << "verified:" + n; });
        return s;
    };
    auto resetOne = [](F& f) -> AccountScreen* {
        auto* s = f.watch(new ResetPasswordStepOne(f.services(), &f.window));
        QObject::connect(s, &ResetPasswordStepOne::codeChecked,
                         [&f](const QString& n) { f.events << "codeChecked:" + n; });
        return s;
    };
    auto openTwo = [](F& f) { return makeScreen(f, "open2"); };
    auto resetTwo = [](F& f) { return makeScreen(f, "reset2"); };
    auto bindU2F = [](F& f) { return makeScreen(f, "bindU2F"); };
    auto bindTOTP = [](F& f) { return makeScreen(f, "bindTOTP"); };
    const QString u2f = QString::number(LoginTypeU2F);
    const QString totp = QString::number(LoginTypeTOTP);
    return {
        {"open account: send code",
         openOne,
         {"domainField=corp", "phoneField=138"},
         "sendCodeBtn",
         "signupSendCode",
         {"138", "corp"},
         "message:" + Localizable::text("send_code")},
        {"open account: check code",
         openOne,
         {"domainField=corp", "phoneField=138", "codeField=4321"},
         "nextBtn",
         "signupCheckCode",
         {"138", "4321", "corp"},
         "verified:138@corp"},
        {"open account: sign up",
         openTwo,
         {"fullNameField=Ann Lee", "markField=desk", "pwdField=pw"},
         "nextBtn",
         "signup",
         {"138@corp", "Ann Lee", "desk", "pw"},
         "signIn:-:138@corp"},
        {"reset: send code",
         resetOne,
         {"nameField=ann"},
         "sendCodeBtn",
         "resetSendCode",
         {"ann"},
         "message:" + Localizable::text("send_code_success")},
        {"reset: check code",
         resetOne,
         {"nameField=ann", "codeField=77"},
         "nextBtn",
         "resetCheckCode",
         {"ann", "77"},
         "codeChecked:ann"},
        {"reset: new password",
         resetTwo,
         {"pwdField=new"},
         "setBtn",
         "setNewPassword",
         {"ann", "new"},
         "signIn:-:ann"},
        {"bind security key",
         bindU2F,
         {"keyField=tok"},
         "bindBtn",
         "setU2F",
         {"ann", "tok"},
         "signIn:" + u2f + ":ann"},
        {"bind authenticator",
         bindTOTP,
         {"codeField=123456"},
         "bindBtn",
         "setTOTP",
         {"ann", "123456"},
         "signIn:" + totp + ":ann"},
    };
}

}  // namespace

class ScreensTest : public QObject {
    Q_OBJECT
 private slots:
    // Runs before every test and row, so the expected texts and those of the screens come from the
    // same table.
    void init() { Localizable::setLanguage(Localizable::Language::English); }
    void accountActions();
    void emptyFields_data();
    void emptyFields();
    void signInSendsTheFactorOfItsKind_data();
    void signInSendsTheFactorOfItsKind();
    void signInRefusals_data();
    void signInRefusals();
    void signInStoresTheUser();
    void lateAnswersAreDropped();
    void qrImageIsShownWhenItComes();
};

void ScreensTest::accountActions() {
    // The leading colons pick the free function. Without them the name would mean this very slot,
    // which returns nothing to loop over.
    for (const Action& a : ::accountActions()) {
        const QString row = QLatin1String(a.name);
        for (const char* outcome : {"refused", "failed without a message", "succeeded"}) {
            // A new fixture for each of the 24 runs, eight actions by three outcomes, so that
            // calls and events start out empty.
            ScreenFixture f;
            AccountScreen* screen = a.make(f);
            fill(screen, a.values);
            press(screen, a.button);
            QCOMPARE(f.account->calls.size(), size_t(1));
            QCOMPARE(f.account->calls[0].action, a.call);
            QCOMPARE(f.account->calls[0].arguments, a.arguments);
            QString expected = a.succeeded;
            if (QLatin1String(outcome) == QLatin1String("refused")) {
                f.account->refuse("no such user");
                expected = QStringLiteral("message:no such user");
            } else if (QLatin1String(outcome) == QLatin1String("failed without a message")) {
                f.account->failWithoutAnswer();
                expected = QStringLiteral("message:-");  // the tips line is hidden
            } else {
                f.account->succeed();
            }
            QVERIFY2(f.events.isEmpty(), qPrintable(row));  // reported on a later turn
            f.settle();
            QVERIFY2(f.events == QStringList{expected},
                     qPrintable(row + ", " + outcome + ": " + f.events.join(", ")));
            // The count-down starts only after a code was sent.
            if (auto* send = screen->findChild<HNCountDownButton*>("sendCodeBtn")) {
                // The check-code actions share a screen with the send button, so success alone is
                // not enough: the call must also be one that sends a code. Screens without that
                // button skip this check.
                const bool sent = a.call.endsWith(QLatin1String("SendCode")) &&
                                  QLatin1String(outcome) == QLatin1String("succeeded");
                QVERIFY2(send->isCounting() == sent, qPrintable(row + ", " + outcome));
            }
        }
    }
}

// Fields that a row does not name stay empty. The expected tips key depends on the screen and the
// button, not on which field is missing: sending a code without a domain and without a phone both
// give service_tips.
void ScreensTest::emptyFields_data() {
    QTest::addColumn<QString>("which");  // as makeScreen() names it
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("tips");  // the tips key reported

    const auto add = [](const char* row, const char* which, QStringList values, const char* button,
                        const char* tips) {
        QTest::newRow(row) << QString(which) << values << QString(button) << QString(tips);
    };
    add("open: send, no domain", "open1", {"phoneField=138"}, "sendCodeBtn", "service_tips");
    add("open: send, no phone", "open1", {"domainField=corp"}, "sendCodeBtn", "service_tips");
    add("open: next, no code", "open1", {"domainField=corp", "phoneField=138"}, "nextBtn",
        "input_tips");
    add("open: next, no domain", "open1", {"phoneField=138", "codeField=123456"}, "nextBtn",
        "input_tips");
    add("open: next, no phone", "open1", {"domainField=corp", "codeField=123456"}, "nextBtn",
        "input_tips");
    add("open: sign up, no full name", "open2", {"pwdField=pw", "markField=m"}, "nextBtn",
        "name_tips");
    add("open: sign up, no password", "open2", {"fullNameField=Ann"}, "nextBtn", "name_tips");
    add("reset: send, no name", "reset1", {"codeField=123456"}, "sendCodeBtn", "phone_tips");
    add("reset: next, no name", "reset1", {"codeField=123456"}, "nextBtn", "phonen_number_tips");
    add("reset: next, no code", "reset1", {"nameField=ann@corp"}, "nextBtn", "phonen_number_tips");
    add("reset: set, no password", "reset2", {}, "setBtn", "login_tips");
    add("bind key: no key", "bindU2F", {}, "bindBtn", "login_tips");
    add("bind code: no code", "bindTOTP", {}, "bindBtn", "phone_code_tips");
}

void ScreensTest::emptyFields() {
    QFETCH(QString, which);
    QFETCH(QStringList, values);
    QFETCH(QString, button);
    QFETCH(QString, tips);
    ScreenFixture f;
    AccountScreen* screen = makeScreen(f, which);
    fill(screen, values);
    // The temporary byte array lives until the end of the full expression, so the pointer stays
    // valid throughout the call to press().
    press(screen, button.toLatin1().constData());
    // Runs the queued work first, so that a service call or a second report made on a later turn
    // would show up below.
    f.settle();
    // Reported at once, nothing asked of the service, and the screen stays.
    QCOMPARE(f.events, QStringList{"message:" + Localizable::text(tips)});
    QVERIFY(f.account->calls.empty());
    if (auto* send = screen->findChild<HNCountDownButton*>("sendCodeBtn"))
        QVERIFY(!send->isCounting());
}

// The same factor field serves both kinds of second factor. Its text goes into the third argument
// for a one-time code and into the fourth for a security key, and is left out for a plain password
// sign-in. An empty list of arguments means that the screen must stop before it calls the service.
void ScreensTest::signInSendsTheFactorOfItsKind_data() {
    QTest::addColumn<unsigned>("type");
    QTest::addColumn<QStringList>("values");     // the fields filled in
    QTest::addColumn<QStringList>("arguments");  // name, password, code, key; empty: not sent

    const QStringList none;
    QTest::newRow("password") << unsigned(LoginTypePassword)
                              << QStringList{"pwdField=pw", "factorField=123"}
                              << QStringList{"ann", "pw", "", ""};
    QTest::newRow("one-time code")
        << unsigned(LoginTypeTOTP) << QStringList{"pwdField=pw", "factorField=123"}
        << QStringList{"ann", "pw", "123", ""};
    QTest::newRow("security key") << unsigned(LoginTypeU2F)
                                  << QStringList{"pwdField=pw", "factorField=123"}
                                  << QStringList{"ann", "pw", "", "123"};
    QTest::newRow("name sent as typed")
        << unsigned(LoginTypePassword) << QStringList{"nameField= ann@corp ", "pwdField=pw"}
        << QStringList{" ann@corp ", "pw", "", ""};
    QTest::newRow("empty code sent empty") << unsigned(LoginTypeTOTP) << QStringList{"pwdField=pw"}
                                           << QStringList{"ann", "pw", "", ""};
    QTest::newRow("empty key sent empty")
        << unsigned(LoginTypeU2F) << QStringList{"pwdField=pw"} << QStringList{"ann", "pw", "", ""};
    // The screen starts with the name "ann", so the row has to clear that field explicitly to get
    // an empty one.
    QTest::newRow("empty name") << unsigned(LoginTypePassword)
                                << QStringList{"nameField=", "pwdField=pw"} << none;
    QTest::newRow("empty password, code given")
        << unsigned(LoginTypeTOTP) << QStringList{"factorField=123456"} << none;
}

void ScreensTest::signInSendsTheFactorOfItsKind() {
    QFETCH(unsigned, type);
    QFETCH(QStringList, values);
    QFETCH(QStringList, arguments);
    ScreenFixture f;
    auto* screen = f.watch(new LoginScreen(f.services(), f.model, type, "ann", &f.window));
    fill(screen, values);
    press(screen, "loginBtn");
    f.settle();
    // Returning here also keeps the checks below from indexing into the empty list of calls.
    if (arguments.isEmpty()) {
        QVERIFY(f.account->calls.empty());
        QCOMPARE(f.events, QStringList{"message:" + Localizable::text("login_tips")});
        return;
    }
    QCOMPARE(f.account->calls.size(), size_t(1));
    QCOMPARE(f.account->calls[0].action, QString("login"));
    QCOMPARE(f.account->calls[0].arguments, arguments);
    QVERIFY(f.events.isEmpty());
}

// Five codes lead on to another screen, each through its own signal with what that screen needs.
// An empty second column means that the refusal's message is the sole report.
void ScreensTest::signInRefusals_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("reported");
    const QString u2f = QString::number(LoginTypeU2F);
    const QString totp = QString::number(LoginTypeTOTP);
    QTest::newRow("needs a code") << "NEED TOTP"
                                  << "factorNeeded:" + totp + ":ann:pw";
    QTest::newRow("needs a key") << "NEED U2F TOKEN"
                                 << "factorNeeded:" + u2f + ":ann:pw";
    QTest::newRow("new password") << "SET NEW PASSWORD"
                                  << "newPassword:ann";
    QTest::newRow("new authenticator") << "SET NEW TOTP TOKEN"
                                       << "bindTOTP:ann:qr-1";
    QTest::newRow("new key") << "SET NEW U2F TOKEN"
                             << "bindU2F:ann";
    QTest::newRow("other code") << "LOCKED"
                                << "";
    QTest::newRow("no code") << ""
                             << "";
}

void ScreensTest::signInRefusals() {
    QFETCH(QString, code);
    QFETCH(QString, reported);
    ScreenFixture f;
    auto* screen =
        f.watch(new LoginScreen(f.services(), f.model, LoginTypePassword, "ann", &f.window));
    connect(screen, &LoginScreen::factorNeeded,
            [&](unsigned t, const QString& n, const QString& p) {
                f.events << QStringLiteral("factorNeeded:%1:%2:%3").arg(t).arg(n, p);
            });
    connect(screen, &LoginScreen::newPasswordNeeded,
            [&](const QString& n) { f.events << "newPassword:" + n; });
    connect(screen, &LoginScreen::totpBindingNeeded,
            [&](const QString& n, const QString& q) { f.events << "bindTOTP:" + n + ":" + q; });
    connect(screen, &LoginScreen::u2fBindingNeeded,
            [&](const QString& n) { f.events << "bindU2F:" + n; });
    connect(screen, &LoginScreen::signedIn, [&] { f.events << "signedIn"; });
    fill(screen, {"pwdField=pw"});
    press(screen, "loginBtn");
    // The refusal carries a QR reference in every row, yet just the new authenticator row may pass
    // it on. Without a code the member is absent, not empty.
    QJsonObject members{{"qrcode", "qr-1"}};
    if (!code.isEmpty())
        members.insert("code", code);
    f.account->refuse("refused", members);
    f.settle();
    // The message has to come first and the request for the next screen after it, as the lists are
    // compared in order.
    QStringList expected{"message:refused"};
    if (!reported.isEmpty())
        expected << reported;
    QCOMPARE(f.events, expected);
    QVERIFY(!f.model.currentUser());
}

void ScreensTest::signInStoresTheUser() {
    ScreenFixture f;
    auto* screen =
        f.watch(new LoginScreen(f.services(), f.model, LoginTypePassword, "ann", &f.window));
    std::shared_ptr<app::PVUserModel> reported;
    connect(screen, &LoginScreen::signedIn,
            [&](const std::shared_ptr<app::PVUserModel>& user) { reported = user; });
    fill(screen, {"pwdField=pw"});
    press(screen, "loginBtn");
    // Completes the sign-in within this call. The model must hold the user straight away, while
    // the signal waits for settle(), so a receiver of signedIn finds the user already stored.
    f.account->succeed({{"username", "ann"}, {"secret", "s"}, {"token", "t"}, {"next", true}});
    // Stored by the completion itself, before the window hears of it.
    QVERIFY(f.model.currentUser());
    QCOMPARE(f.model.currentUser()->username(), QString("ann"));
    QVERIFY(!reported);
    f.settle();
    QVERIFY(reported);
    QCOMPARE(reported->username(), QString("ann"));
    QVERIFY(f.events.isEmpty());
}

// Covers both orders in which a screen can go away. First the answer is in and its report queued
// when the screen is deleted; then the screen is deleted while the service still owes the answer.
// In neither case may anything be reported.
void ScreensTest::lateAnswersAreDropped() {
    ScreenFixture f;
    auto* screen = f.watch(new OpenAccountStepOne(f.services(), &f.window));
    bool verified = false;
    connect(screen, &OpenAccountStepOne::verified, [&] { verified = true; });
    fill(screen, {"domainField=corp", "phoneField=138", "codeField=1"});
    press(screen, "nextBtn");
    f.account->succeed();  // answered, not yet delivered
    delete screen;
    f.settle();
    QVERIFY(!verified);

    // An answer that comes after the screen has gone is dropped as well.
    screen = f.watch(new OpenAccountStepOne(f.services(), &f.window));
    fill(screen, {"domainField=corp", "phoneField=138"});
    press(screen, "sendCodeBtn");
    delete screen;
    f.account->refuse("late");
    f.settle();
    QVERIFY(f.events.isEmpty());
    // Also shows that the screens used the service they were given and not the static account
    // client.
    QVERIFY(f.http->requests().empty());
}

void ScreensTest::qrImageIsShownWhenItComes() {
    ScreenFixture f;
    auto* screen = new BindTOTPScreen(f.services(), "ann", "ref-1", &f.window);
    auto* image = screen->findChild<QLabel*>("qrImage");
    QCOMPARE(image->geometry(), QRect(308, 43, 48, 48));
    QVERIFY(f.account->images.empty());  // fetched on a later turn
    f.settle();
    QCOMPARE(f.account->images.size(), size_t(1));
    QCOMPARE(f.account->images[0].qrcode, QString("ref-1"));
    // Twice the label's width but not twice its height: fitting 96 by 64 into 48 by 48 is limited
    // by the width, so the scale is one half and the result 48 by 32.
    QImage source(96, 64, QImage::Format_RGB32);
    source.fill(Qt::black);
    f.account->images[0].completion(source);
    QVERIFY(image->pixmap().isNull());
    f.settle();
    QCOMPARE(image->pixmap().size(), QSize(48, 32));  // fitted, proportions kept

    // An image for a screen that has gone is dropped.
    screen = new BindTOTPScreen(f.services(), "ann", "ref-2", &f.window);
    // The fetch is asked for on a later turn, so this has to come before the deletion; otherwise
    // there would be no second entry in images to complete.
    f.settle();
    delete screen;
    // There is no label left to look at, so the test consists in running the completion and the
    // turn after it without use of the deleted screen.
    f.account->images[1].completion(source);
    f.settle();
}

// Supplies a main() that creates a QApplication, which the widgets need, and runs the slots in
// order of declaration. The .moc file is included because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(ScreensTest)
#include "ui_screens_test.moc"
