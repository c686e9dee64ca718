// The sign-in screen against the test account service: the screen by factor kind, pre-fill and
// helper presence; the login request; every refusal code and where it leads; a successful sign-in
// by authenticator; the Enter key. Timing and answers the service cannot give come from the
// in-process fake.
#include <QLabel>
#include <QtTest>

#include <future>

#include "localizable.h"
#include "qv_secure_text_field.h"
#include "rb_button.h"
#include "sign_in_service_fixture.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::testing;

class SignInTest : public QObject {
    Q_OBJECT
 private slots:
    void init() { Localizable::setLanguage(Localizable::Language::English); }
    void cleanup() { setHelperInstalledCheck({}); }
    void screenByFactorKind_data();
    void screenByFactorKind();
    void loginRequest_data();
    void loginRequest();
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

struct Screen {
    QWidget* background = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* password = nullptr;
    QLineEdit* factor = nullptr;
    QLabel* factorTitle = nullptr;
    RBButton* login = nullptr;
};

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
    f.settle();
    Screen s = signInScreen(f);
    s.password->setText(password);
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

}  // namespace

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

    setHelperInstalledCheck([helper] { return helper; });
    Fixture f;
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
    QCOMPARE(viewTag(s.factor), tag);
    QCOMPARE(bool(qobject_cast<QVSecureTextField*>(s.factor)), secure);
    QCOMPARE(s.factor->isVisible(), !factorTitleKey.isEmpty());
    QCOMPARE(s.factorTitle->isVisible(), !factorTitleKey.isEmpty());
    if (!factorTitleKey.isEmpty())
        QCOMPARE(s.factorTitle->text(), Localizable::text(factorTitleKey));
    QVERIFY(s.factor->text().isEmpty());
    QCOMPARE(s.factor->geometry(), QRect(116, 101, 240, 24));
    QCOMPARE(s.login->geometry(), QRect(116, loginTop, 240, 25));
    QCOMPARE(viewTag(s.login), int(LoginViewTagLoginButton));
    QCOMPARE(s.background->findChild<RBButton*>("openAccountBtn")->geometry(),
             QRect(116, loginTop + 35, 110, 24));
    QCOMPARE(s.background->findChild<RBButton*>("forgotPwdBtn")->geometry(),
             QRect(246, loginTop + 35, 110, 24));
    QWidget* focused = f.window->focusWidget();
    if (focus.isEmpty()) {
        QVERIFY(focused != s.name && focused != s.password && focused != s.factor);
    } else {
        QVERIFY(focused);
        QCOMPARE(focused->objectName(), focus);
    }
}

void SignInTest::loginRequest_data() {
    QTest::addColumn<unsigned>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("factor");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("factorKey");  // the member that carries the factor, if any

    QTest::newRow("empty name") << 0u << ""
                                << "demo-pass"
                                << "" << false << "";
    QTest::newRow("empty password") << 1u << "totp@corp"
                                    << ""
                                    << "123456" << false << "";
    QTest::newRow("password only") << 0u << "alice@corp"
                                   << "demo-pass"
                                   << "" << true << "";
    QTest::newRow("untrimmed name") << 0u << " alice@corp "
                                    << "demo-pass"
                                    << "" << true << "";
    QTest::newRow("totp") << 1u << "totp@corp"
                          << "demo-pass"
                          << "123456" << true << "totp";
    QTest::newRow("u2f") << 2u << "u2f@corp"
                         << "demo-pass"
                         << "tok-1" << true << "u2f";
    QTest::newRow("empty totp left out") << 1u << "totp@corp"
                                         << "demo-pass"
                                         << "" << true << "";
    QTest::newRow("empty u2f left out") << 2u << "u2f@corp"
                                        << "demo-pass"
                                        << "" << true << "";
}

void SignInTest::loginRequest() {
    QFETCH(unsigned, type);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, factor);
    QFETCH(bool, sent);
    QFETCH(QString, factorKey);

    ServiceFixture f;
    QVERIFY(f.serviceRunning());
    f.start();
    const Screen s = fillSignIn(f, type, name, password, factor);
    press(f, s.login);
    if (!sent) {
        QCOMPARE(shownTip(f), std::optional<QString>(text("login_tips")));
        QVERIFY(f.requests("login").isEmpty());
        return;
    }
    QVERIFY(f.waitForRequests("login", 1));
    const QList<QJsonObject> requests = f.requests("login");
    QCOMPARE(requests.size(), 1);
    const QJsonObject r = requests.first();
    QCOMPARE(r.value("username").toString(), name);
    QCOMPARE(r.value("password").toString(), password);
    QVERIFY(!r.contains("code"));
    for (const char* key : {"totp", "u2f"}) {
        if (factorKey == QLatin1String(key))
            QCOMPARE(r.value(key).toString(), factor);
        else
            QVERIFY2(!r.contains(key), key);
    }
}

void SignInTest::refusalCodes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<unsigned>("type");
    QTest::addColumn<QString>("tip");     // empty: the tips line is hidden
    QTest::addColumn<QString>("screen");  // the background shown afterwards
    QTest::addColumn<unsigned>("rebuiltType");

    QTest::newRow("NEED SMS CODE") << "sms@corp" << 0u << "enter the code sent to your phone"
                                   << "loginBgView" << 0u;
    QTest::newRow("NEED TOTP") << "totp@corp" << 0u << "enter your authenticator code"
                               << "loginBgView" << 1u;
    QTest::newRow("NEED U2F TOKEN") << "u2f@corp" << 1u << "use your security key"
                                    << "loginBgView" << 2u;
    QTest::newRow("SET NEW PASSWORD") << "newpass@corp" << 0u << "set a new password"
                                      << "resetPwdViewTwo" << 0u;
    QTest::newRow("SET NEW TOTP TOKEN") << "newtotp@corp" << 2u << "bind an authenticator"
                                        << "bindTOTPBgView" << 2u;
    QTest::newRow("SET NEW U2F TOKEN") << "newu2f@corp" << 0u << "bind a security key"
                                       << "bindU2FBgView" << 0u;
    QTest::newRow("other code") << "refused@corp" << 0u << "account suspended"
                                << "loginBgView" << 0u;
    QTest::newRow("no msg (status 500)") << "busy@corp" << 0u << ""
                                         << "loginBgView" << 0u;
    QTest::newRow("unreadable answer") << "garbage@corp" << 1u << ""
                                       << "loginBgView" << 1u;
}

void SignInTest::refusalCodes() {
    QFETCH(QString, name);
    QFETCH(unsigned, type);
    QFETCH(QString, tip);
    QFETCH(QString, screen);
    QFETCH(unsigned, rebuiltType);

    setHelperInstalledCheck([] { return true; });
    ServiceFixture f;
    QVERIFY(f.serviceRunning());
    f.start();
    // A password containing the old separator arrives whole on the rebuilt screen.
    const QString password = QStringLiteral("demo-pass");
    Screen s = fillSignIn(f, type, name, password);
    QWidget* before = s.background;
    f.vc->showMessage(QStringLiteral("earlier tip"));
    f.settle();
    press(f, s.login);
    QVERIFY(f.waitForRequests("login", 1));
    QVERIFY(f.waitUntil([&] { return shownTip(f) != std::optional<QString>("earlier tip"); }));
    f.settle();

    QCOMPARE(shownTip(f).value_or(QString()), tip);
    QWidget* shown = nullptr;
    for (const auto& view : f.vc->hiddenViews()) {
        if (view && view->isVisible())
            shown = view;
    }
    QVERIFY(shown);
    QCOMPARE(shown->objectName(), screen);
    QCOMPARE(f.vc->lastType(), rebuiltType);
    QVERIFY(!f.controller.defaults->value("qv_login_type").isValid());
    QVERIFY(!f.controller.defaults->value("LastLoginPhoneKey").isValid());
    QVERIFY(!f.appModel->currentUser());

    if (screen == QLatin1String("loginBgView")) {
        const Screen after = signInScreen(f);
        QCOMPARE(after.name->text(), name);
        QCOMPARE(after.password->text(), password);
        if (rebuiltType != type) {
            QVERIFY(after.background != before);
            QCOMPARE(viewTag(after.factor), rebuiltType == 1 ? 201 : 301);
            QCOMPARE(f.window->focusWidget(), after.factor);
        } else {
            QCOMPARE(after.background, before);  // the screen stays as it was
        }
    } else {
        // The next screen is opened for the name typed.
        QCOMPARE(shown->findChild<QLineEdit*>("nameField")->text(), name);
    }
}

void SignInTest::membersOfTheWrongTypeCountAsAbsent() {
    setHelperInstalledCheck([] { return true; });
    Fixture f;
    f.start();
    f.setScript([](const QString& action, const QJsonObject&) {
        if (action != QLatin1String("login"))
            return refusal("no");
        return app::fakes::answer(200, QJsonDocument(QJsonObject{{"ok", false},
                                                                 {"msg", 12},
                                                                 {"code", QJsonArray{"NEED TOTP"}},
                                                                 {"qrcode", 7}})
                                           .toJson());
    });
    Screen s = fillSignIn(f, 0, "alice@corp", "pw");
    QWidget* before = s.background;
    f.vc->showMessage(QStringLiteral("earlier tip"));
    f.settle();
    press(f, s.login);
    QVERIFY(f.waitUntil([&] { return f.vc->tipsLable()->isHidden(); }));
    QCOMPARE(f.vc->loginBgView(), before);
    QCOMPARE(f.vc->lastType(), 0u);

    // A "qrcode" that is not a text gives a binding screen without an image request.
    f.setScript([](const QString&, const QJsonObject&) {
        return app::fakes::answer(200, QJsonDocument(QJsonObject{{"ok", false},
                                                                 {"msg", "bind"},
                                                                 {"code", "SET NEW TOTP TOKEN"},
                                                                 {"qrcode", 7}})
                                           .toJson());
    });
    press(f, s.login);
    QVERIFY(f.waitUntil([&] { return f.find<QWidget>("bindTOTPBgView") != nullptr; }));
    f.settle();
    for (const auto& r : f.http->requests())
        QCOMPARE(r.method, QByteArray("POST"));
    QVERIFY(f.find<QLabel>("qrImage")->pixmap().isNull());
}

void SignInTest::successByAuthenticator_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<unsigned>("type");
    QTest::addColumn<QString>("factor");
    QTest::addColumn<unsigned>("saved");

    QTest::newRow("none") << "alice@corp" << 1u << "" << 0u;
    QTest::newRow("totp") << "totp@corp" << 1u << "123456" << 1u;
    QTest::newRow("u2f") << "u2f@corp" << 2u << "tok-1" << 2u;
}

void SignInTest::successByAuthenticator() {
    QFETCH(QString, name);
    QFETCH(unsigned, type);
    QFETCH(QString, factor);
    QFETCH(unsigned, saved);

    ServiceFixture f;
    QVERIFY(f.serviceRunning());
    f.start();
    const Screen s = fillSignIn(f, type, name, "demo-pass", factor);
    f.vc->connectHelp()->setUser_ISP("before");
    press(f, s.login);
    QVERIFY(f.waitUntil([&] { return f.vc->mainBgView() && f.vc->mainBgView()->isVisible(); }));
    QCOMPARE(f.vc->lastType(), saved);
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
    Fixture f;
    f.controller.defaults->setValue("LastLoginPhoneKey", "old@corp");
    f.start();
    f.setScript([](const QString& action, const QJsonObject&) {
        if (action != QLatin1String("login"))
            return refusal("no");
        return okAnswer({{"secret", "s"}, {"authenticator", "TOTP"}});
    });
    const Screen s = fillSignIn(f, 0, "alice@corp", "pw");
    press(f, s.login);
    QVERIFY(f.waitUntil([&] { return f.vc->mainBgView() != nullptr; }));
    QVERIFY(!f.controller.defaults->value("LastLoginPhoneKey").isValid());
    QCOMPARE(f.vc->lastLoginPhone(), QString());
    QCOMPARE(f.vc->loadLastLoginType(), 2u);  // "TOTP" is another text than "totp"
}

void SignInTest::twoPressesAnsweredInReverseOrder() {
    Fixture f;
    f.start();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    f.setScript([released](const QString& action, const QJsonObject& body) {
        if (action != QLatin1String("login"))
            return refusal("no");
        if (body.value("password").toString() == QLatin1String("first")) {
            released.wait_for(std::chrono::seconds(20));
            return okAnswer(loginAnswer(body.value("username").toString(), false));
        }
        QJsonObject o{{"ok", false}, {"msg", "bind a key"}, {"code", "SET NEW U2F TOKEN"}};
        return app::fakes::answer(200, QJsonDocument(o).toJson());
    });
    const Screen s = fillSignIn(f, 0, "alice@corp", "first");
    press(f, s.login);
    s.password->setText("second");
    press(f, s.login);
    // The second press is answered first: the binding screen.
    QVERIFY(f.waitUntil([&] { return f.find<QWidget>("bindU2FBgView") != nullptr; }));
    QCOMPARE(f.http->requests().size() - 1, size_t(2));  // and the version check
    release->set_value();
    // The first answer comes last and decides: the main screen.
    QVERIFY(f.waitUntil([&] { return f.vc->mainBgView() && f.vc->mainBgView()->isVisible(); }));
    QVERIFY(!f.find<QWidget>("bindU2FBgView")->isVisible());
    QCOMPARE(f.appModel->currentUser()->username(), QString("alice@corp"));
}

void SignInTest::enterKey() {
    setHelperInstalledCheck([] { return true; });
    Fixture f;
    f.start();
    f.setScript([](const QString& action, const QJsonObject&) {
        return action == QLatin1String("login") ? refusal("wrong") : refusal("no");
    });
    auto logins = [&] { return f.requestsFor("login"); };

    // TOTP screen: Enter in the password field moves to the code field and sends nothing.
    Screen s = fillSignIn(f, 1, "alice@corp", "pw");
    QTest::keyClick(s.password, Qt::Key_Return);
    f.settle();
    QCOMPARE(f.window->focusWidget(), s.factor);
    QCOMPARE(logins(), size_t(0));
    // Enter in the code field sends the login.
    QTest::keyClick(s.factor, Qt::Key_Return);
    QVERIFY(f.waitUntil([&] { return logins() == 1; }));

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
    QCOMPARE(shownTip(f), std::optional<QString>(text("login_tips")));
    QCOMPARE(logins(), size_t(1));
    s.name->setText("alice@corp");
    QTest::keyClick(s.password, Qt::Key_Return);
    QVERIFY(f.waitUntil([&] { return logins() == 2; }));

    // Neither the hidden factor field nor the name field nor another command is handled.
    QVERIFY(!f.vc->control_doCommandBySelector(s.factor, "insertNewline:"));
    QVERIFY(!f.vc->control_doCommandBySelector(s.name, "insertNewline:"));
    QVERIFY(!f.vc->control_doCommandBySelector(s.password, "insertTab:"));
    QTest::keyClick(s.name, Qt::Key_Return);
    f.settle();
    QCOMPARE(logins(), size_t(2));
}

void SignInTest::accountButtonsLeadToTheirFlows() {
    Fixture f;
    f.start();
    Screen s = signInScreen(f);
    press(f, s.background->findChild<RBButton*>("openAccountBtn"));
    f.settle();
    QVERIFY(f.find<QWidget>("openAccountViewOne") &&
            f.find<QWidget>("openAccountViewOne")->isVisible());
    QVERIFY(!f.vc->loginBgView()->isVisible());
    f.vc->switchToLoginView(0, QString());
    f.settle();
    s = signInScreen(f);
    press(f, s.background->findChild<RBButton*>("forgotPwdBtn"));
    f.settle();
    QVERIFY(f.find<QWidget>("resetPwdViewOne") && f.find<QWidget>("resetPwdViewOne")->isVisible());
}

QTEST_MAIN(SignInTest)
#include "ui_sign_in_test.moc"
