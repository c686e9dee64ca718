// The sign-in screen in the window, with the fake account service and the virtual clock: the
// screen by factor kind, pre-fill and helper presence; every refusal code and where it leads; a
// successful sign-in by authenticator; answers in reverse order; the Enter key. What the screen
// asks of the service is checked in ui_screens_test.
#include <QJsonArray>
#include <QLabel>
#include <QtTest>

#include "app_ui_fixture.h"
#include "localizable.h"
#include "login_types.h"
#include "qv_secure_text_field.h"
#include "rb_button.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::testing;

// Most tests follow one pattern: build a fixture, fill the sign-in screen, press login, then
// answer the recorded call by hand and check the screen, the stored settings and the current user.
// Each test function builds its own Fixture, so no window or account state passes from one to the
// next.
class SignInTest : public QObject {
    Q_OBJECT
 private slots:
    void init() { Localizable::setLanguage(Localizable::Language::English); }
    // Runs after each test and each data row, also when a check failed and left the function
    // early, so a replaced helper check cannot leak into the next one.
    void cleanup() { setHelperInstalledCheck({}); }
    void screenByFactorKind_data();
    void screenByFactorKind();
    void refusalCodes_data();
    void refusalCodes();
    void membersOfTheWrongTypeCountAsAbsent();
    void successByAuthenticator_data();
    void successByAuthenticator();
    void answerWithoutUserNameForgetsTheLastName();
    void twoPressesAnsweredInReverseOrder();
    void enterKey();
    void accountButtonsLeadToTheirFlows();
};

namespace {

// With the fake account a login stays pending until the test answers it, which lets a test look at
// the state in between and choose the order of answers.
const Fixture::Options kFakeAccount{.fakeAccount = true};

// A snapshot of plain pointers owned by the window. Switching to another factor kind can build a
// new background, after which the snapshot is out of date and must be taken again with
// signInScreen.
struct Screen {
    QWidget* background = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* password = nullptr;
    QLineEdit* factor = nullptr;
    QLabel* factorTitle = nullptr;
    RBButton* login = nullptr;
};

// Without a background all members stay null. A child that is missing also gives null, so callers
// that dereference members rely on the screen being there.
Screen signInScreen(Fixture& f) {
    Screen s;
    s.background = f.vc->loginBgView();
    if (!s.background)
        return s;
    s.name = s.background->findChild<QLineEdit*>("nameField");
    s.password = s.background->findChild<QLineEdit*>("pwdField");
    s.factor = s.background->findChild<QLineEdit*>("factorField");
    s.factorTitle = s.background->findChild<QLabel*>("factorTitle");
    s.login = s.background->findChild<RBButton*>("loginBtn");
    return s;
}

// The sign-in screen of the given kind with the fields filled as given.
Screen fillSignIn(Fixture& f, unsigned type, const QString& name, const QString& password,
                  const QString& factor = QString()) {
    f.vc->switchToLoginView(type, name);
    // The widgets are looked up only after the switch has settled, since the switch may have
    // replaced them.
    f.settle();
    Screen s = signInScreen(f);
    s.password->setText(password);
    // The factor field exists on the password screen too, where it is merely hidden, so it can be
    // filled whatever the kind.
    s.factor->setText(factor);
    return s;
}

void press(Fixture& f, RBButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    f.settle();
}

QString text(const char* key) {
    return Localizable::text(QLatin1String(key));
}

// Counts the login calls recorded so far, including those not yet answered.
size_t logins(const Fixture& f) {
    return f.account->callsOf("login").size();
}

}  // namespace

// The login button sits at 92 without a factor row and 39 lower, at 131, with one. The focus goes
// to the name field when no name is given; with a name it goes to the password field if the helper
// is present, and to none of the fields if it is not.
void SignInTest::screenByFactorKind_data() {
    QTest::addColumn<unsigned>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("helper");
    QTest::addColumn<QString>("factorTitleKey");  // empty: no factor row
    QTest::addColumn<int>("tag");
    QTest::addColumn<bool>("secure");
    QTest::addColumn<int>("loginTop");
    QTest::addColumn<QString>("focus");  // empty: no field of the screen has the focus

    QTest::newRow("password, no name")
        << 0u << "" << true << "" << 101 << false << 92 << "nameField";
    QTest::newRow("password, name, helper")
        << 0u << "bob@corp" << true << "" << 101 << false << 92 << "pwdField";
    QTest::newRow("password, name, no helper")
        << 0u << "bob@corp" << false << "" << 101 << false << 92 << "";
    QTest::newRow("totp, name, helper")
        << 1u << "bob@corp" << true << "twice_code" << 201 << false << 131 << "pwdField";
    QTest::newRow("totp, no name")
        << 1u << "" << false << "twice_code" << 201 << false << 131 << "nameField";
    QTest::newRow("u2f, name, helper")
        << 2u << "bob@corp" << true << "yubico_key" << 301 << true << 131 << "pwdField";
    QTest::newRow("u2f, name, no helper")
        << 2u << "bob@corp" << false << "yubico_key" << 301 << true << 131 << "";
    // A kind outside 0 to 2 is laid out like the password screen, yet lastType still reports the 7
    // that was passed in.
    QTest::newRow("unknown kind: password only")
        << 7u << "" << true << "" << 101 << false << 92 << "nameField";
}

void SignInTest::screenByFactorKind() {
    QFETCH(unsigned, type);
    QFETCH(QString, name);
    QFETCH(bool, helper);
    QFETCH(QString, factorTitleKey);
    QFETCH(int, tag);
    QFETCH(bool, secure);
    QFETCH(int, loginTop);
    QFETCH(QString, focus);

    // Set before the fixture is built so that the window sees this row's answer from the start.
    // The value is captured by copy, since the function is kept beyond this statement.
    setHelperInstalledCheck([helper] { return helper; });
    Fixture f(kFakeAccount);
    f.start();
    f.vc->switchToLoginView(type, name);
    f.settle();
    const Screen s = signInScreen(f);
    QVERIFY(s.background && s.background->isVisible());
    QCOMPARE(s.background->geometry(), QRect(0, 77, ViewController::kWidth, 300));
    QCOMPARE(f.vc->lastType(), type);
    QCOMPARE(s.name->text(), name);
    QVERIFY(s.password->text().isEmpty());
    QVERIFY(qobject_cast<QVSecureTextField*>(s.password));
    QCOMPARE(viewTag(s.password), int(LoginViewTagPasswordField));
    QCOMPARE(viewTag(s.name), 0);
    // The tag of the factor field is checked on the password screen as well, where the field is
    // hidden but still carries 101.
    QCOMPARE(viewTag(s.factor), tag);
    QCOMPARE(bool(qobject_cast<QVSecureTextField*>(s.factor)), secure);
    QCOMPARE(s.factor->isVisible(), !factorTitleKey.isEmpty());
    QCOMPARE(s.factorTitle->isVisible(), !factorTitleKey.isEmpty());
    if (!factorTitleKey.isEmpty())
        QCOMPARE(s.factorTitle->text(), Localizable::text(factorTitleKey));
    QVERIFY(s.factor->text().isEmpty());
    // The factor row keeps its place even when hidden: it spans 101 to 125, which overlaps a login
    // button at 92. That only works because the two are not shown together there.
    QCOMPARE(s.factor->geometry(), QRect(116, 101, 240, 24));
    QCOMPARE(s.login->geometry(), QRect(116, loginTop, 240, 25));
    QCOMPARE(viewTag(s.login), int(LoginViewTagLoginButton));
    // The two lower buttons follow the login button: 92 puts them at 127, 131 at 166. With 110
    // each and a gap of 20 they fill the same 240 width.
    QCOMPARE(s.background->findChild<RBButton*>("openAccountBtn")->geometry(),
             QRect(116, loginTop + 35, 110, 24));
    QCOMPARE(s.background->findChild<RBButton*>("forgotPwdBtn")->geometry(),
             QRect(246, loginTop + 35, 110, 24));
    // This asks the window for its own focus child, not the application, so the check does not
    // need the window to be active on the desktop.
    QWidget* focused = f.window->focusWidget();
    if (focus.isEmpty()) {
        // A null focus widget passes here too, because the three fields are known to exist by now.
        QVERIFY(focused != s.name && focused != s.password && focused != s.factor);
    } else {
        QVERIFY(focused);
        QCOMPARE(focused->objectName(), focus);
    }
}

// The type column is the kind shown when login is pressed, and rebuiltType is what lastType must
// be afterwards. They differ only for NEED TOTP (0 to 1) and NEED U2F TOKEN (1 to 2); codes that
// lead to a reset or binding screen leave the type alone.
void SignInTest::refusalCodes_data() {
    QTest::addColumn<QJsonObject>("answer");  // the refusal; empty: no answer to read at all
    QTest::addColumn<unsigned>("type");
    QTest::addColumn<QString>("tip");     // empty: the tips line is hidden
    QTest::addColumn<QString>("screen");  // the background shown afterwards
    QTest::addColumn<unsigned>("rebuiltType");

    // All refusals carry a "qrcode", including those whose next screen has no use for it, so its
    // mere presence must not change where a code leads.
    auto refusal = [](const char* msg, const char* code) {
        return QJsonObject{{"ok", false}, {"msg", msg}, {"code", code}, {"qrcode", "qr-1"}};
    };
    QTest::newRow("NEED SMS CODE") << refusal("enter the code sent to your phone", "NEED SMS CODE")
                                   << 0u << "enter the code sent to your phone"
                                   << "loginBgView" << 0u;
    QTest::newRow("NEED TOTP") << refusal("enter your authenticator code", "NEED TOTP") << 0u
                               << "enter your authenticator code"
                               << "loginBgView" << 1u;
    QTest::newRow("NEED U2F TOKEN")
        << refusal("use your security key", "NEED U2F TOKEN") << 1u << "use your security key"
        << "loginBgView" << 2u;
    QTest::newRow("SET NEW PASSWORD")
        << refusal("set a new password", "SET NEW PASSWORD") << 0u << "set a new password"
        << "resetPwdViewTwo" << 0u;
    QTest::newRow("SET NEW TOTP TOKEN")
        << refusal("bind an authenticator", "SET NEW TOTP TOKEN") << 2u << "bind an authenticator"
        << "bindTOTPBgView" << 2u;
    QTest::newRow("SET NEW U2F TOKEN")
        << refusal("bind a security key", "SET NEW U2F TOKEN") << 0u << "bind a security key"
        << "bindU2FBgView" << 0u;
    QTest::newRow("other code") << refusal("account suspended", "ACCOUNT SUSPENDED") << 0u
                                << "account suspended"
                                << "loginBgView" << 0u;
    QTest::newRow("no answer, password screen") << QJsonObject() << 0u << ""
                                                << "loginBgView" << 0u;
    QTest::newRow("no answer, code screen") << QJsonObject() << 1u << ""
                                            << "loginBgView" << 1u;
}

void SignInTest::refusalCodes() {
    QFETCH(QJsonObject, answer);
    QFETCH(unsigned, type);
    QFETCH(QString, tip);
    QFETCH(QString, screen);
    QFETCH(unsigned, rebuiltType);

    setHelperInstalledCheck([] { return true; });
    Fixture f(kFakeAccount);
    f.start();
    const QString name = QStringLiteral("ann@corp");
    // A password containing the old separator arrives whole on the rebuilt screen.
    const QString password = QStringLiteral("demo-pass");
    Screen s = fillSignIn(f, type, name, password);
    // Kept to tell afterwards whether the same background was reused or a new one was built.
    QWidget* before = s.background;
    // Puts a tip on screen first, so that the rows expecting no tip prove that it was removed and
    // not just that none was ever shown.
    f.vc->showMessage(QStringLiteral("earlier tip"));
    f.settle();
    press(f, s.login);
    QCOMPARE(logins(f), size_t(1));
    QCOMPARE(f.account->calls.back().action, QString("login"));
    // An empty object stands for a failure with nothing to read. Otherwise the refusal travels
    // twice: its text as the error message and the whole object as the error's data, where the
    // code is found.
    if (answer.isEmpty())
        f.account->failWithoutAnswer();
    else
        f.account->fail(
            {app::error_domain::kTokenError, -120, answer.value("msg").toString(), answer});
    f.settle();

    // No visible tip is turned into an empty string, which is how the table writes it.
    QCOMPARE(shownTip(f).value_or(QString()), tip);
    // The screens are kept side by side and switched by visibility, so the current one is found by
    // looking for the visible entry. If several were visible, the last would be taken.
    QWidget* shown = nullptr;
    for (const auto& view : f.vc->hiddenViews()) {
        if (view && view->isVisible())
            shown = view;
    }
    QVERIFY(shown);
    QCOMPARE(shown->objectName(), screen);
    QCOMPARE(f.vc->lastType(), rebuiltType);
    // A refusal must leave no trace of a sign-in: neither the login type nor the name may be
    // stored, and there is no current user.
    QVERIFY(!f.controller.defaults->value("qv_login_type").isValid());
    QVERIFY(!f.controller.defaults->value("LastLoginPhoneKey").isValid());
    QVERIFY(!f.appModel->currentUser());

    if (screen == QLatin1String("loginBgView")) {
        // Looked up again because the pointers in s may belong to the screen that was replaced.
        const Screen after = signInScreen(f);
        QCOMPARE(after.name->text(), name);
        QCOMPARE(after.password->text(), password);
        if (rebuiltType != type) {
            QVERIFY(after.background != before);
            QCOMPARE(viewTag(after.factor), rebuiltType == 1 ? 201 : 301);
            // Name and password have been carried over, so the factor is the only thing left to
            // type and gets the focus.
            QCOMPARE(f.window->focusWidget(), after.factor);
        } else {
            QCOMPARE(after.background, before);  // the screen stays as it was
        }
    } else {
        // The next screen is opened for the name typed.
        QCOMPARE(shown->findChild<QLineEdit*>("nameField")->text(), name);
    }
}

// Two refusals are sent in turn: first one where message, code and image reference all have the
// wrong type, then one where only the image reference does.
void SignInTest::membersOfTheWrongTypeCountAsAbsent() {
    setHelperInstalledCheck([] { return true; });
    Fixture f(kFakeAccount);
    f.start();
    Screen s = fillSignIn(f, 0, "alice@corp", "pw");
    QWidget* before = s.background;
    f.vc->showMessage(QStringLiteral("earlier tip"));
    f.settle();
    press(f, s.login);
    // The code holds the right text but inside an array, so it must not be taken for NEED TOTP.
    // The error's own message is empty as well, which leaves nothing to show.
    const QJsonObject wrongTypes{
        {"ok", false}, {"msg", 12}, {"code", QJsonArray{"NEED TOTP"}}, {"qrcode", 7}};
    f.account->fail({app::error_domain::kTokenError, -120, QString(), wrongTypes});
    f.settle();
    // With no usable text the earlier tip is removed, and with no usable code the same screen and
    // type remain.
    QVERIFY(f.vc->tipsLable()->isHidden());
    QCOMPARE(f.vc->loginBgView(), before);
    QCOMPARE(f.vc->lastType(), 0u);

    // A "qrcode" that is not a text gives a binding screen without an image reference.
    press(f, s.login);
    const QJsonObject bind{
        {"ok", false}, {"msg", "bind"}, {"code", "SET NEW TOTP TOKEN"}, {"qrcode", 7}};
    f.account->fail({app::error_domain::kTokenError, -120, QStringLiteral("bind"), bind});
    f.settle();
    QVERIFY(f.find<QWidget>("bindTOTPBgView") != nullptr);
    // This holds both when no image was asked for and when one was asked for with an empty
    // reference; the number 7 must not turn up as text.
    for (const auto& image : f.account->images)
        QVERIFY(image.qrcode.isEmpty());
    QVERIFY(f.find<QLabel>("qrImage")->pixmap().isNull());
}

// The saved type comes from the answer, not from the screen used: the first row signs in on the
// authenticator screen (1) but saves 0, because the answer names no authenticator.
void SignInTest::successByAuthenticator_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<unsigned>("type");
    QTest::addColumn<QString>("factor");
    QTest::addColumn<QString>("authenticator");  // the answer's; empty: none given
    QTest::addColumn<unsigned>("saved");

    QTest::newRow("none") << "alice@corp" << 1u << ""
                          << "" << 0u;
    QTest::newRow("totp") << "totp@corp" << 1u << "123456"
                          << "totp" << 1u;
    QTest::newRow("u2f") << "u2f@corp" << 2u << "tok-1"
                         << "u2f" << 2u;
}

void SignInTest::successByAuthenticator() {
    QFETCH(QString, name);
    QFETCH(unsigned, type);
    QFETCH(QString, factor);
    QFETCH(QString, authenticator);
    QFETCH(unsigned, saved);

    Fixture f(kFakeAccount);
    f.start();
    const Screen s = fillSignIn(f, type, name, "demo-pass", factor);
    // A marker value, checked at the end to show that signing in leaves this setting alone.
    f.vc->connectHelp()->setUser_ISP("before");
    press(f, s.login);
    QJsonObject answer = loginAnswer(name, false);
    // For the first row the key is left out altogether, which is a different case from an empty
    // text.
    if (!authenticator.isEmpty())
        answer.insert("authenticator", authenticator);
    f.account->succeed(answer);
    f.settle();
    QVERIFY(f.vc->mainBgView() && f.vc->mainBgView()->isVisible());
    QCOMPARE(f.vc->lastType(), saved);
    // The type is checked in the stored settings as well as in memory, since the stored one is
    // what remains for a later start.
    QCOMPARE(f.controller.defaults->value("qv_login_type").toUInt(), saved);
    QCOMPARE(f.vc->loadLastLoginType(), saved);
    QCOMPARE(f.vc->lastLoginPhone(), name);
    QVERIFY(f.appModel->currentUser());
    QCOMPARE(f.appModel->currentUser()->username(), name);
    QVERIFY(!f.vc->loginBgView()->isVisible());
    QVERIFY(!shownTip(f));
    QCOMPARE(f.vc->connectHelp()->user_ISP(), QString("before"));
}

void SignInTest::answerWithoutUserNameForgetsTheLastName() {
    Fixture f(kFakeAccount);
    // Stored before start, so the controller begins with a remembered name that the sign-in then
    // has to clear.
    f.controller.defaults->setValue("LastLoginPhoneKey", "old@corp");
    f.start();
    const Screen s = fillSignIn(f, 0, "alice@corp", "pw");
    press(f, s.login);
    // The answer succeeds but has no user name. The name typed on the screen is not used in its
    // place: the stored key disappears instead of becoming alice@corp.
    f.account->succeed({{"ok", true}, {"secret", "s"}, {"authenticator", "TOTP"}});
    f.settle();
    QVERIFY(f.vc->mainBgView() != nullptr);
    QVERIFY(!f.controller.defaults->value("LastLoginPhoneKey").isValid());
    QCOMPARE(f.vc->lastLoginPhone(), QString());
    QCOMPARE(f.vc->loadLastLoginType(), 2u);  // "TOTP" is another text than "totp"
}

// A second press while the first is still pending sends its own call, and each answer is acted on
// when it arrives, whatever the order of the presses.
void SignInTest::twoPressesAnsweredInReverseOrder() {
    Fixture f(kFakeAccount);
    f.start();
    const Screen s = fillSignIn(f, 0, "alice@corp", "first");
    press(f, s.login);
    // A different password makes the two calls distinguishable; argument 1 of a login call is the
    // password.
    s.password->setText("second");
    press(f, s.login);
    const auto calls = f.account->callsOf("login");
    QCOMPARE(calls.size(), size_t(2));
    QCOMPARE(calls[0]->arguments.value(1), QString("first"));
    // Copies: answering may add calls.
    const auto first = calls[0]->completion;
    const auto second = calls[1]->completion;
    // The second press is answered first: the binding screen.
    const QJsonObject bind{{"ok", false}, {"msg", "bind a key"}, {"code", "SET NEW U2F TOKEN"}};
    // A completion takes an answer and an error, and the one that does not apply is left as
    // nullopt.
    second(std::nullopt,
           app::AccountServiceError{app::error_domain::kTokenError, -120, "bind a key", bind});
    f.settle();
    QVERIFY(f.find<QWidget>("bindU2FBgView") != nullptr);
    // The first answer comes last and decides: the main screen.
    first(loginAnswer("alice@corp", false), std::nullopt);
    f.settle();
    QVERIFY(f.vc->mainBgView() && f.vc->mainBgView()->isVisible());
    // The binding screen still exists after the late success but must be hidden, or it would cover
    // or share the window with the main screen.
    QVERIFY(!f.find<QWidget>("bindU2FBgView")->isVisible());
    QCOMPARE(f.appModel->currentUser()->username(), QString("alice@corp"));
}

void SignInTest::enterKey() {
    setHelperInstalledCheck([] { return true; });
    Fixture f(kFakeAccount);
    f.start();
    // Inside this function the short name refers to the lambda, so the helper of the same name has
    // to be reached with the leading ::. The count is cumulative over the whole test: 0, then 1,
    // and 2 at the end.
    auto logins = [&] { return ::logins(f); };

    // TOTP screen: Enter in the password field moves to the code field and sends nothing.
    Screen s = fillSignIn(f, 1, "alice@corp", "pw");
    // Return is the main key and Enter the keypad one; the test uses both, so both have to be
    // handled alike.
    QTest::keyClick(s.password, Qt::Key_Return);
    f.settle();
    QCOMPARE(f.window->focusWidget(), s.factor);
    QCOMPARE(logins(), size_t(0));
    // Enter in the code field sends the login.
    QTest::keyClick(s.factor, Qt::Key_Return);
    f.settle();
    QCOMPARE(logins(), size_t(1));

    // U2F screen: likewise to the key field.
    s = fillSignIn(f, 2, "alice@corp", "pw");
    QTest::keyClick(s.password, Qt::Key_Enter);
    f.settle();
    QCOMPARE(f.window->focusWidget(), s.factor);
    QCOMPARE(logins(), size_t(1));

    // Password screen: Enter in the password field presses login; the empty-field check holds.
    s = fillSignIn(f, 0, "", "pw");
    QTest::keyClick(s.password, Qt::Key_Return);
    f.settle();
    // The name is empty, so the press ends in a tip and the count stays at 1. Once a name is set,
    // the same key sends the login.
    QCOMPARE(shownTip(f), std::optional<QString>(text("login_tips")));
    QCOMPARE(logins(), size_t(1));
    s.name->setText("alice@corp");
    QTest::keyClick(s.password, Qt::Key_Return);
    f.settle();
    QCOMPARE(logins(), size_t(2));

    // Neither the hidden factor field nor the name field nor another command is handled.
    QVERIFY(!f.vc->control_doCommandBySelector(s.factor, "insertNewline:"));
    QVERIFY(!f.vc->control_doCommandBySelector(s.name, "insertNewline:"));
    // In the password field only the newline command is taken; other commands are reported as not
    // handled.
    QVERIFY(!f.vc->control_doCommandBySelector(s.password, "insertTab:"));
    // The same rule with a real key press: Return in the name field must not send a third login,
    // although both fields are filled.
    QTest::keyClick(s.name, Qt::Key_Return);
    f.settle();
    QCOMPARE(logins(), size_t(2));
}

void SignInTest::accountButtonsLeadToTheirFlows() {
    Fixture f(kFakeAccount);
    f.start();
    // No switch is needed first, as the sign-in screen is what the window shows after start.
    Screen s = signInScreen(f);
    press(f, s.background->findChild<RBButton*>("openAccountBtn"));
    f.settle();
    QVERIFY(f.find<QWidget>("openAccountViewOne") &&
            f.find<QWidget>("openAccountViewOne")->isVisible());
    // The sign-in background is hidden, not destroyed, when a flow opens, so it can still be asked
    // here.
    QVERIFY(!f.vc->loginBgView()->isVisible());
    f.vc->switchToLoginView(0, QString());
    f.settle();
    // Fetched again after coming back, since the earlier pointers may belong to a replaced screen.
    s = signInScreen(f);
    press(f, s.background->findChild<RBButton*>("forgotPwdBtn"));
    f.settle();
    QVERIFY(f.find<QWidget>("resetPwdViewOne") && f.find<QWidget>("resetPwdViewOne")->isVisible());
}

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included below; without it the test would not link.
QTEST_MAIN(SignInTest)
#include "ui_sign_in_test.moc"
