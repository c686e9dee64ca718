// The open-account and reset-password flows and the two binding screens in the window, with the
// fake account service and the virtual clock: the happy paths (with the send-code count-down),
// the binding outcomes, the back buttons and re-entered steps. The empty-field messages and the
// errors of each action are checked on the screens alone, in ui_screens_test.
#include <QLabel>
#include <QtTest>

#include "app_ui_fixture.h"
#include "hn_count_down_button.h"
#include "localizable.h"
#include "login_types.h"
#include "rb_button.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::testing;
using namespace std::chrono_literals;

// Drives the real window through the fixture: each test opens a screen, fills its fields by object
// name, clicks a button, checks the last call recorded by the fake account service, and then makes
// that service succeed, refuse or give no answer. A request stays open until the test answers it,
// so the state between the click and the answer can be checked too. The helpers below settle the
// window after a click or a switch of screen; a test that answers the service itself has to call
// settle() before it looks at the result.
class AccountScreensTest : public QObject {
    Q_OBJECT
 private slots:
    // Qt Test runs this before each data row as well as before each plain test, so the titles
    // compared do not depend on the machine's language or on an earlier row.
    void init() { Localizable::setLanguage(Localizable::Language::English); }
    // Runs even when a failed check has left the test early, so the helper check set by
    // openAccountHappyPath or bindScreens does not reach the next test.
    void cleanup() { setHelperInstalledCheck({}); }
    void openAccountHappyPath();
    void resetPasswordHappyPath();
    void backTargets_data();
    void backTargets();
    void reenteredStepOneStartsEmpty();
    void bindScreens_data();
    void bindScreens();
};

namespace {

// Only fakeAccount is named; the other options keep the defaults of Fixture::Options.
const Fixture::Options kFakeAccount{.fakeAccount = true};

QString text(const char* key) {
    return Localizable::text(QLatin1String(key));
}

QWidget* screen(Fixture& f, const QString& name) {
    return f.find<QWidget>(name);
}

// Gives null both for a null screen and for a name that is not found, so a caller can check one
// pointer for both cases.
QLineEdit* field(QWidget* s, const char* name) {
    return s ? s->findChild<QLineEdit*>(QLatin1String(name)) : nullptr;
}

// The settle() at the end lets work queued by the click finish before the caller looks. A missing
// button marks the test as failed, but QVERIFY2 returns only from this helper and the caller's
// next line still runs.
void click(Fixture& f, QWidget* s, const char* name) {
    auto* button = s ? s->findChild<RBButton*>(QLatin1String(name)) : nullptr;
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton);
    f.settle();
}

// Opens a screen by name: "open1", "open2", "reset1", "reset2", "bindU2F", "bindTOTP".
QWidget* open(Fixture& f, const QString& which, const QString& name = QString()) {
    // name is used by the second steps and the two binding screens; the first steps take none. The
    // last branch catches every other value, so a misspelled screen name opens the code binding
    // screen but then finds no entry in the table below and gives null.
    if (which == "open1")
        f.vc->switchToOpenAccoutViewOne();
    else if (which == "open2")
        f.vc->switchToOpenAccoutViewTwo(name);
    else if (which == "reset1")
        f.vc->switchToResetPwdViewOne();
    else if (which == "reset2")
        f.vc->switchToResetPwdViewTwo(name);
    else if (which == "bindU2F")
        f.vc->switchToBindU2FView(name);
    else
        f.vc->switchToBindTOTPView(name, QString());
    f.settle();
    // Pairs the short names used in the data rows with the object names of the screens; a new
    // screen needs an entry here as well as a branch above.
    const char* names[][2] = {{"open1", "openAccountViewOne"}, {"open2", "openAccountViewTwo"},
                              {"reset1", "resetPwdViewOne"},   {"reset2", "resetPwdViewTwo"},
                              {"bindU2F", "bindU2FBgView"},    {"bindTOTP", "bindTOTPBgView"}};
    for (const auto& n : names) {
        if (which == QLatin1String(n[0]))
            return screen(f, QLatin1String(n[1]));
    }
    return nullptr;
}

// Fills the fields named in "name=value;name=value".
void fill(QWidget* s, const QString& values) {
    // Empty parts are skipped, so a trailing semicolon does no harm, but a value cannot contain
    // one.
    for (const QString& pair : values.split(';', Qt::SkipEmptyParts)) {
        QLineEdit* e = field(s, pair.section('=', 0, 0).toLatin1().constData());
        QVERIFY2(e, qPrintable(pair));
        // Takes all that follows the first equals sign, spaces included: "domainField= corp.test "
        // puts " corp.test " into the field. An equals sign inside a value is kept.
        e->setText(pair.section('=', 1));
    }
}

// The newest call to the account service, which must be of the action given, and its arguments.
QStringList lastCall(const Fixture& f, const char* action) {
    // The empty check comes first because back() must not be called on an empty list. A wrong
    // action gives an empty list, which fails the comparison in the tests, since they all expect
    // at least one argument.
    if (f.account->calls.empty() || f.account->calls.back().action != QLatin1String(action))
        return {};
    return f.account->calls.back().arguments;
}

// Returns the first visible view among the controller's hiddenViews(), or null when none is
// visible; entries may be null and are passed over.
QWidget* visibleScreen(Fixture& f) {
    for (const auto& view : f.vc->hiddenViews()) {
        if (view && view->isVisible())
            return view;
    }
    return nullptr;
}

}  // namespace

// Follows one account from step one to the sign-in screen. The phone number and domain typed first
// have to come out again as the user name in step two, in the signup call and in the sign-in form.
void AccountScreensTest::openAccountHappyPath() {
    setHelperInstalledCheck([] { return true; });
    Fixture f(kFakeAccount);
    f.start();
    f.vc->switchToLoginView(1, QString());  // lastType: TOTP
    f.settle();
    QWidget* one = open(f, "open1");
    QCOMPARE(one->geometry(), QRect(0, 77, ViewController::kWidth, 300));
    QCOMPARE(field(one, "domainField")->geometry(), QRect(116, 15, 240, 24));
    QCOMPARE(field(one, "codeField")->geometry(), QRect(116, 100, 140, 24));
    auto* send = one->findChild<HNCountDownButton*>("sendCodeBtn");
    QCOMPARE(send->geometry(), QRect(266, 100, 90, 24));
    QVERIFY(send->isVisible());
    QCOMPARE(send->title(), text("send_code"));
    QCOMPARE(send->backgroundNormalColor(), QColor(0xCC, 0xE5, 0xFF));

    // The spaces around the domain are deliberate: the checks below expect them unchanged in the
    // calls and in the user name, so trimming anywhere on the way would fail the test.
    fill(one, "domainField= corp.test ;phoneField=13800000000");
    click(f, one, "sendCodeBtn");
    // The phone number comes first in the call although the domain field stands above it on the
    // screen.
    QCOMPARE(lastCall(f, "signupSendCode"), (QStringList{"13800000000", " corp.test "}));
    // The click alone does not start the count; it starts once the service has accepted the
    // request, so a failed send does not lock the button for a minute.
    QVERIFY(!send->isCounting());
    f.account->succeed();
    f.settle();
    QVERIFY(send->isCounting());
    // The tip here is the text of send_code, the same key as the button's title, while the reset
    // flow shows send_code_success.
    QCOMPARE(shownTip(f), std::optional<QString>(text("send_code")));
    QCOMPARE(send->title(), QString("60s") + text("retry_after"));
    QCOMPARE(send->backgroundNormalColor(), QColor(0xEF, 0xEF, 0xEF));
    f.advance(1s);
    QCOMPARE(send->title(), QString("59s") + text("retry_after"));
    // 1 s and 52 s make 53 s since the start, so 60 - 53 = 7 is left, shown with two digits as
    // "07s".
    f.advance(52s);
    QCOMPARE(send->title(), QString("07s") + text("retry_after"));

    fill(one, "codeField=123456");
    // Step two appears only after the service has accepted the code, hence the answer and the
    // settle() before it is looked up.
    click(f, one, "nextBtn");
    QCOMPARE(lastCall(f, "signupCheckCode"), (QStringList{"13800000000", "123456", " corp.test "}));
    f.account->succeed();
    f.settle();
    QVERIFY(screen(f, "openAccountViewTwo") != nullptr);
    QWidget* two = screen(f, "openAccountViewTwo");
    // Step one is still read through its old pointer, so the switch must hide it and not delete it
    // at once.
    QVERIFY(two->isVisible() && !one->isVisible());
    QLineEdit* name = field(two, "nameField");
    // The user name is the phone number, an at sign and the domain as typed: "13800000000" and "
    // corp.test " give "13800000000@ corp.test ".
    QCOMPARE(name->text(), QString("13800000000@ corp.test "));
    QVERIFY(name->isReadOnly() && !name->isEnabled());
    QCOMPARE(field(two, "pwdField")->geometry(), QRect(116, 144, 240, 24));

    fill(two, "fullNameField=Ann Lee;pwdField=new-pass");
    click(f, two, "nextBtn");
    // The user name, full name, mark (left empty) and password.
    QCOMPARE(lastCall(f, "signup"),
             (QStringList{"13800000000@ corp.test ", "Ann Lee", "", "new-pass"}));
    f.account->succeed();
    f.settle();
    QVERIFY(f.vc->loginBgView() && f.vc->loginBgView()->isVisible());
    // The type chosen before the flow, 1, is still in force, so signing up does not fall back to
    // password-only sign-in.
    QCOMPARE(f.vc->lastType(), 1u);
    QCOMPARE(field(f.vc->loginBgView(), "nameField")->text(), QString("13800000000@ corp.test "));
    // The name is carried over to the sign-in form, but the password just chosen is not and has to
    // be typed again.
    QVERIFY(field(f.vc->loginBgView(), "pwdField")->text().isEmpty());
}

// Follows one account name through both reset steps and back to sign-in, starting from type 2 so
// that a return to a default type would show.
void AccountScreensTest::resetPasswordHappyPath() {
    Fixture f(kFakeAccount);
    f.start();
    f.vc->switchToLoginView(2, QString());  // lastType: U2F
    f.settle();
    QWidget* one = open(f, "reset1");
    auto* send = one->findChild<HNCountDownButton*>("sendCodeBtn");
    QCOMPARE(send->geometry(), QRect(266, 57, 90, 24));
    QCOMPARE(field(one, "codeField")->geometry(), QRect(116, 57, 140, 24));
    // The trailing space has to survive into all three calls and the sign-in form.
    fill(one, "nameField=ann@corp ");
    click(f, one, "sendCodeBtn");
    QCOMPARE(lastCall(f, "resetSendCode"), QStringList{"ann@corp "});
    f.account->succeed();
    f.settle();
    QVERIFY(send->isCounting());
    QCOMPARE(shownTip(f), std::optional<QString>(text("send_code_success")));
    QCOMPARE(send->title(), QString("60s") + text("retry_after"));
    // The count from 60 to 0 shows 61 values of one second each, so after 60 s the button is still
    // at zero and the further second below ends it.
    f.advance(60s);
    f.advance(1s);
    QVERIFY(!send->isCounting());
    // When the count ends, the button takes back the title and colour it had before the first
    // click.
    QCOMPARE(send->title(), text("send_code"));
    QCOMPARE(send->backgroundNormalColor(), QColor(0xCC, 0xE5, 0xFF));

    fill(one, "codeField=123456");
    click(f, one, "nextBtn");
    QCOMPARE(lastCall(f, "resetCheckCode"), (QStringList{"ann@corp ", "123456"}));
    f.account->succeed();
    f.settle();
    QVERIFY(screen(f, "resetPwdViewTwo") != nullptr);
    QWidget* two = screen(f, "resetPwdViewTwo");
    // Step two receives the name from step one and locks it, so the new password goes to the
    // account whose code was checked.
    QCOMPARE(field(two, "nameField")->text(), QString("ann@corp "));
    QVERIFY(!field(two, "nameField")->isEnabled());
    fill(two, "pwdField=fresh");
    click(f, two, "setBtn");
    QCOMPARE(lastCall(f, "setNewPassword"), (QStringList{"ann@corp ", "fresh"}));
    f.account->succeed();
    f.settle();
    QVERIFY(f.vc->loginBgView() && f.vc->loginBgView()->isVisible());
    QCOMPARE(f.vc->lastType(), 2u);
    QCOMPARE(field(f.vc->loginBgView(), "nameField")->text(), QString("ann@corp "));
    QVERIFY(field(f.vc->loginBgView(), "pwdField")->text().isEmpty());
}

// lastType is the sign-in type set before the screen is opened, target the type expected after its
// back button. The values carry the u suffix because Qt Test requires the streamed type to match
// the column's type.
void AccountScreensTest::backTargets_data() {
    QTest::addColumn<QString>("which");
    QTest::addColumn<unsigned>("lastType");
    QTest::addColumn<unsigned>("target");

    // The one row where the two differ: coming from type 1, the back button leads to type 0.
    QTest::newRow("open step one: always password") << "open1" << 1u << 0u;
    QTest::newRow("open step two: lastType") << "open2" << 2u << 2u;
    QTest::newRow("reset step one: lastType") << "reset1" << 1u << 1u;
    QTest::newRow("reset step two: lastType") << "reset2" << 2u << 2u;
    // Type 0 in and out shows that leaving the key screen does not select the key's own type, 2,
    // which only a successful binding does.
    QTest::newRow("bind key: lastType") << "bindU2F" << 0u << 0u;
    QTest::newRow("bind code: lastType") << "bindTOTP" << 1u << 1u;
}

void AccountScreensTest::backTargets() {
    QFETCH(QString, which);
    QFETCH(unsigned, lastType);
    QFETCH(unsigned, target);

    Fixture f(kFakeAccount);
    f.start();
    // Signing in starts with a name filled in, so the empty name field checked at the end shows
    // that neither this name nor the one given to the screen is brought back.
    f.vc->switchToLoginView(lastType, "someone@corp");
    f.settle();
    QWidget* s = open(f, which, "ann@corp");
    // Only the size is compared, since it is the same for all the rows.
    QCOMPARE(s->findChild<RBButton*>("backBtn")->geometry().size(), QSize(240, 24));
    click(f, s, "backBtn");
    f.settle();
    QVERIFY(f.vc->loginBgView() && f.vc->loginBgView()->isVisible());
    QVERIFY(!s->isVisible());
    QCOMPARE(f.vc->lastType(), target);
    QVERIFY(field(f.vc->loginBgView(), "nameField")->text().isEmpty());
    // With no name filled in, the cursor goes to the name field; after a binding, where the name
    // is known, it goes to the password field.
    QCOMPARE(f.window->focusWidget(), field(f.vc->loginBgView(), "nameField"));
}

// Leaves step one with filled fields and a running count, then opens it again. Both flows run in
// the same window, one after the other.
void AccountScreensTest::reenteredStepOneStartsEmpty() {
    Fixture f(kFakeAccount);
    f.start();
    for (const char* which : {"open1", "reset1"}) {
        QWidget* s = open(f, which);
        // Fills every field that is named for the screen, so that any text left over would be seen
        // by the loop below.
        fill(s, which == QLatin1String("open1") ? "domainField=d;phoneField=p;codeField=c"
                                                : "nameField=n;codeField=c");
        click(f, s, "sendCodeBtn");
        f.account->succeed();
        f.settle();
        auto* send = s->findChild<HNCountDownButton*>("sendCodeBtn");
        QVERIFY(send->isCounting());
        f.vc->switchToLoginView(0, QString());
        QWidget* again = open(f, which);
        // Re-entry builds a new screen instead of showing the old one; that is why the fields and
        // the count-down start afresh.
        QVERIFY(again != s);
        for (QLineEdit* e : again->findChildren<QLineEdit*>())
            QVERIFY(e->text().isEmpty());
        auto* fresh = again->findChild<HNCountDownButton*>("sendCodeBtn");
        QVERIFY(!fresh->isCounting());
        QCOMPARE(fresh->title(), text("send_code"));
    }
}

// Each screen has three rows: bound, refused with a message, and no readable answer. boundType is
// read only for the bound rows, so the others carry 0.
void AccountScreensTest::bindScreens_data() {
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("tip");  // empty: hidden
    QTest::addColumn<bool>("bound");   // back on the sign-in screen
    QTest::addColumn<unsigned>("boundType");

    const auto add = [](const char* row, const char* which, const char* name, const char* input,
                        const char* tip, bool bound, unsigned boundType) {
        QTest::newRow(row) << QString(which) << QString(name) << QString(input) << QString(tip)
                           << bound << boundType;
    };
    // Not bound: refused with the tip as its message, or, without a tip, no answer to read.
    add("key bound", "bindU2F", "ann@corp", "key-1", "", true, 2u);
    // The outcome comes from the bound and tip columns, by which the test picks the service's
    // answer; the account name does not decide it.
    add("key refused", "bindU2F", "refused@corp", "key-1", "account suspended", false, 0u);
    add("key, no msg", "bindU2F", "busy@corp", "key-1", "", false, 0u);
    add("code bound", "bindTOTP", "ann@corp", "123456", "", true, 1u);
    add("wrong code", "bindTOTP", "ann@corp", "000000", "wrong code", false, 0u);
    add("code, no msg", "bindTOTP", "garbage@corp", "123456", "", false, 0u);
}

// The checks up to the service call are shared by all rows; after the answer, the rows that are
// not bound end early and the rest go on to the sign-in screen.
void AccountScreensTest::bindScreens() {
    QFETCH(QString, which);
    QFETCH(QString, name);
    QFETCH(QString, input);
    QFETCH(QString, tip);
    QFETCH(bool, bound);
    QFETCH(unsigned, boundType);

    setHelperInstalledCheck([] { return true; });
    Fixture f(kFakeAccount);
    f.start();
    QWidget* s = open(f, which, name);
    QLineEdit* nameField = field(s, "nameField");
    QCOMPARE(nameField->text(), name);
    QVERIFY(nameField->isReadOnly() && !nameField->isEnabled());
    QLineEdit* factor = field(s, which == "bindU2F" ? "keyField" : "codeField");
    QCOMPARE(factor->geometry(),
             which == "bindU2F" ? QRect(116, 58, 240, 24) : QRect(116, 57, 182, 24));
    factor->setText(input);
    // Puts up a tip before the click, so that the rows expecting none show that the old tip does
    // not outlive the attempt.
    f.vc->showMessage(QStringLiteral("earlier tip"));
    f.settle();
    click(f, s, "bindBtn");
    QCOMPARE(lastCall(f, which == "bindU2F" ? "setU2F" : "setTOTP"), (QStringList{name, input}));
    if (bound)
        f.account->succeed();
    else if (!tip.isEmpty())
        f.account->refuse(tip);
    else
        f.account->failWithoutAnswer();
    f.settle();
    if (!bound) {
        // value_or turns a hidden line into an empty string, which is what the rows without a
        // message expect.
        QCOMPARE(shownTip(f).value_or(QString()), tip);
        QCOMPARE(visibleScreen(f), s);
        // A failed attempt keeps the screen and the typed factor, so the user can correct it
        // instead of starting again.
        QCOMPARE(factor->text(), input);
        return;
    }
    QVERIFY(f.vc->loginBgView() && f.vc->loginBgView()->isVisible());
    QWidget* login = f.vc->loginBgView();
    QCOMPARE(f.vc->lastType(), boundType);
    QCOMPARE(field(login, "nameField")->text(), name);
    QVERIFY(field(login, "pwdField")->text().isEmpty());
    QLineEdit* loginFactor = field(login, "factorField");
    QVERIFY(loginFactor->isVisible());
    // The factor field of the sign-in form is told apart by its tag: 301 for type 2, the key, and
    // 201 for type 1, the code.
    QCOMPARE(viewTag(loginFactor), boundType == 2 ? 301 : 201);
    QCOMPARE(login->findChild<QLabel*>("factorTitle")->text(),
             text(boundType == 2 ? "yubico_key" : "twice_code"));
    QCOMPARE(f.window->focusWidget(), field(login, "pwdField"));
    // Binding changes the type held by the controller, checked above, but must not write it to the
    // stored setting.
    QVERIFY(!f.controller.defaults->value("qv_login_type").isValid());
}

// The class is declared in a .cpp file, so moc's output has to be included after it; without that
// include the program does not link.
QTEST_MAIN(AccountScreensTest)
#include "ui_account_screens_test.moc"
