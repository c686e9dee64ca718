// The open-account and reset-password flows and the two binding screens, against the test account
// service: the empty-field messages, the happy paths (with the send-code count-down), the errors
// with and without a message, and the back buttons. The QR image comes from the in-process fake.
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QtTest>

#include "hn_count_down_button.h"
#include "localizable.h"
#include "qr_image_loader.h"
#include "rb_button.h"
#include "sign_in_service_fixture.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::testing;
using namespace std::chrono_literals;

class AccountScreensTest : public QObject {
    Q_OBJECT
 private slots:
    void init() { Localizable::setLanguage(Localizable::Language::English); }
    void cleanup() { setHelperInstalledCheck({}); }
    void emptyFields_data();
    void emptyFields();
    void openAccountHappyPath();
    void resetPasswordHappyPath();
    void flowErrors_data();
    void flowErrors();
    void backTargets_data();
    void backTargets();
    void reenteredStepOneStartsEmpty();
    void bindScreens_data();
    void bindScreens();
    void qrImage();
    void qrImageAddress_data();
    void qrImageAddress();
};

namespace {

QString text(const char* key) {
    return Localizable::text(QLatin1String(key));
}

QWidget* screen(Fixture& f, const QString& name) {
    return f.find<QWidget>(name);
}

QLineEdit* field(QWidget* s, const char* name) {
    return s ? s->findChild<QLineEdit*>(QLatin1String(name)) : nullptr;
}

void click(Fixture& f, QWidget* s, const char* name) {
    auto* button = s ? s->findChild<RBButton*>(QLatin1String(name)) : nullptr;
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton);
    f.settle();
}

// Opens a screen by name: "open1", "open2", "reset1", "reset2", "bindU2F", "bindTOTP".
QWidget* open(Fixture& f, const QString& which, const QString& name = QString()) {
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
    for (const QString& pair : values.split(';', Qt::SkipEmptyParts)) {
        QLineEdit* e = field(s, pair.section('=', 0, 0).toLatin1().constData());
        QVERIFY2(e, qPrintable(pair));
        e->setText(pair.section('=', 1));
    }
}

// The columns of a press on an account screen: the screen (as open() names it), the fields filled
// in first (as fill() takes them), the button pressed and the tips text that follows it.
void addPressColumns() {
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("values");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("tip");
}

void addPress(const char* row, const char* which, const char* values, const char* button,
              const char* tip) {
    QTest::newRow(row) << QString(which) << QString(values) << QString(button) << QString(tip);
}

struct Press {
    QString which;
    QString values;
    QString button;
    QString tip;
};

// The current row of a table made with addPressColumns().
Press fetchPress() {
    QFETCH(QString, which);
    QFETCH(QString, values);
    QFETCH(QString, button);
    QFETCH(QString, tip);
    return {which, values, button, tip};
}

QWidget* visibleScreen(Fixture& f) {
    for (const auto& view : f.vc->hiddenViews()) {
        if (view && view->isVisible())
            return view;
    }
    return nullptr;
}

}  // namespace

void AccountScreensTest::emptyFields_data() {
    addPressColumns();

    addPress("open: send, no domain", "open1", "phoneField=138", "sendCodeBtn", "service_tips");
    addPress("open: send, no phone", "open1", "domainField=corp", "sendCodeBtn", "service_tips");
    addPress("open: next, no code", "open1", "domainField=corp;phoneField=138", "nextBtn",
             "input_tips");
    addPress("open: next, no domain", "open1", "phoneField=138;codeField=123456", "nextBtn",
             "input_tips");
    addPress("open: next, no phone", "open1", "domainField=corp;codeField=123456", "nextBtn",
             "input_tips");
    addPress("open: sign up, no full name", "open2", "pwdField=pw;markField=m", "nextBtn",
             "name_tips");
    addPress("open: sign up, no password", "open2", "fullNameField=Ann", "nextBtn", "name_tips");
    addPress("reset: send, no name", "reset1", "codeField=123456", "sendCodeBtn", "phone_tips");
    addPress("reset: next, no name", "reset1", "codeField=123456", "nextBtn", "phonen_number_tips");
    addPress("reset: next, no code", "reset1", "nameField=ann@corp", "nextBtn",
             "phonen_number_tips");
    addPress("reset: set, no password", "reset2", "", "setBtn", "login_tips");
    addPress("bind key: no key", "bindU2F", "", "bindBtn", "login_tips");
    addPress("bind code: no code", "bindTOTP", "", "bindBtn", "phone_code_tips");
}

void AccountScreensTest::emptyFields() {
    const auto [which, values, button, tip] = fetchPress();

    ServiceFixture f;
    QVERIFY(f.serviceRunning());
    f.start();
    QWidget* s = open(f, which, "ann@corp");
    QVERIFY(s);
    fill(s, values);
    click(f, s, button.toLatin1().constData());
    QCOMPARE(shownTip(f), std::optional<QString>(Localizable::text(tip)));
    QCOMPARE(visibleScreen(f), s);
    // Nothing but the start-up's version check reached the service.
    for (const QJsonObject& r : f.requests())
        QCOMPARE(r.value("action").toString(), QString("checkVersion"));
}

void AccountScreensTest::openAccountHappyPath() {
    setHelperInstalledCheck([] { return true; });
    ServiceFixture f;
    QVERIFY(f.serviceRunning());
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

    fill(one, "domainField= corp.test ;phoneField=13800000000");
    click(f, one, "sendCodeBtn");
    QVERIFY(f.waitUntil([&] { return send->isCounting(); }));
    f.settle();
    QCOMPARE(shownTip(f), std::optional<QString>(text("send_code")));
    QCOMPARE(send->title(), QString("60s") + text("retry_after"));
    QCOMPARE(send->backgroundNormalColor(), QColor(0xEF, 0xEF, 0xEF));
    f.advance(1s);
    QCOMPARE(send->title(), QString("59s") + text("retry_after"));
    f.advance(52s);
    QCOMPARE(send->title(), QString("07s") + text("retry_after"));
    const QJsonObject sent = f.requests("signup_sendcode").value(0);
    QCOMPARE(sent.value("phone").toString(), QString("13800000000"));
    QCOMPARE(sent.value("groupname").toString(), QString(" corp.test "));

    fill(one, "codeField=123456");
    click(f, one, "nextBtn");
    QVERIFY(f.waitUntil([&] { return screen(f, "openAccountViewTwo") != nullptr; }));
    QWidget* two = screen(f, "openAccountViewTwo");
    QVERIFY(two->isVisible() && !one->isVisible());
    QLineEdit* name = field(two, "nameField");
    QCOMPARE(name->text(), QString("13800000000@ corp.test "));
    QVERIFY(name->isReadOnly() && !name->isEnabled());
    QCOMPARE(field(two, "pwdField")->geometry(), QRect(116, 144, 240, 24));

    fill(two, "fullNameField=Ann Lee;pwdField=new-pass");
    click(f, two, "nextBtn");
    QVERIFY(f.waitUntil([&] { return f.vc->loginBgView() && f.vc->loginBgView()->isVisible(); }));
    const QJsonObject signup = f.requests("signup").value(0);
    QCOMPARE(signup.value("username").toString(), QString("13800000000@ corp.test "));
    QCOMPARE(signup.value("nickname").toString(), QString("Ann Lee"));
    QCOMPARE(signup.value("password").toString(), QString("new-pass"));
    QVERIFY(signup.value("comment").toString().isEmpty());
    QCOMPARE(f.vc->lastType(), 1u);
    QCOMPARE(field(f.vc->loginBgView(), "nameField")->text(), QString("13800000000@ corp.test "));
    QVERIFY(field(f.vc->loginBgView(), "pwdField")->text().isEmpty());
}

void AccountScreensTest::resetPasswordHappyPath() {
    ServiceFixture f;
    QVERIFY(f.serviceRunning());
    f.start();
    f.vc->switchToLoginView(2, QString());  // lastType: U2F
    f.settle();
    QWidget* one = open(f, "reset1");
    auto* send = one->findChild<HNCountDownButton*>("sendCodeBtn");
    QCOMPARE(send->geometry(), QRect(266, 57, 90, 24));
    QCOMPARE(field(one, "codeField")->geometry(), QRect(116, 57, 140, 24));
    fill(one, "nameField=ann@corp ");
    click(f, one, "sendCodeBtn");
    QVERIFY(f.waitUntil([&] { return send->isCounting(); }));
    f.settle();
    QCOMPARE(shownTip(f), std::optional<QString>(text("send_code_success")));
    QCOMPARE(send->title(), QString("60s") + text("retry_after"));
    f.advance(60s);
    f.advance(1s);
    QVERIFY(!send->isCounting());
    QCOMPARE(send->title(), text("send_code"));
    QCOMPARE(send->backgroundNormalColor(), QColor(0xCC, 0xE5, 0xFF));

    fill(one, "codeField=123456");
    click(f, one, "nextBtn");
    QVERIFY(f.waitUntil([&] { return screen(f, "resetPwdViewTwo") != nullptr; }));
    QWidget* two = screen(f, "resetPwdViewTwo");
    QCOMPARE(field(two, "nameField")->text(), QString("ann@corp "));
    QVERIFY(!field(two, "nameField")->isEnabled());
    fill(two, "pwdField=fresh");
    click(f, two, "setBtn");
    QVERIFY(f.waitUntil([&] { return f.vc->loginBgView() && f.vc->loginBgView()->isVisible(); }));
    const QJsonObject set = f.requests("setNewPassword").value(0);
    QCOMPARE(set.value("username").toString(), QString("ann@corp "));
    QCOMPARE(set.value("newPassword").toString(), QString("fresh"));
    QCOMPARE(f.vc->lastType(), 2u);
    QCOMPARE(field(f.vc->loginBgView(), "nameField")->text(), QString("ann@corp "));
    QVERIFY(field(f.vc->loginBgView(), "pwdField")->text().isEmpty());
}

void AccountScreensTest::flowErrors_data() {
    addPressColumns();  // tip: empty when hidden

    addPress("open: send, no msg", "open1", "domainField=corp;phoneField=busy", "sendCodeBtn", "");
    addPress("open: send refused", "open1", "domainField=corp;phoneField=refused", "sendCodeBtn",
             "account suspended");
    addPress("open: wrong code", "open1", "domainField=corp;phoneField=1;codeField=9", "nextBtn",
             "wrong code");
    addPress("open: sign up refused", "open2", "fullNameField=A;pwdField=p", "nextBtn",
             "account suspended");
    addPress("reset: send, no msg", "reset1", "nameField=busy@corp", "sendCodeBtn", "");
    addPress("reset: wrong code", "reset1", "nameField=ann@corp;codeField=9", "nextBtn",
             "wrong code");
    addPress("reset: set, unreadable", "reset2", "pwdField=p", "setBtn", "");
}

void AccountScreensTest::flowErrors() {
    const auto [which, values, button, tip] = fetchPress();

    ServiceFixture f;
    QVERIFY(f.serviceRunning());
    f.start();
    // Step two screens are opened for a name that makes the service fail.
    QWidget* s = open(f, which, tip.isEmpty() ? "garbage@corp" : "refused@corp");
    fill(s, values);
    f.vc->showMessage(QStringLiteral("earlier tip"));
    f.settle();
    const qsizetype before = f.requests().size();
    click(f, s, button.toLatin1().constData());
    QVERIFY(f.waitForRequests(QString(), before + 1));
    QVERIFY(f.waitUntil([&] { return shownTip(f) != std::optional<QString>("earlier tip"); }));
    QCOMPARE(shownTip(f).value_or(QString()), tip);
    QCOMPARE(visibleScreen(f), s);
    if (auto* send = s->findChild<HNCountDownButton*>("sendCodeBtn"))
        QVERIFY(!send->isCounting());
}

void AccountScreensTest::backTargets_data() {
    QTest::addColumn<QString>("which");
    QTest::addColumn<unsigned>("lastType");
    QTest::addColumn<unsigned>("target");

    QTest::newRow("open step one: always password") << "open1" << 1u << 0u;
    QTest::newRow("open step two: lastType") << "open2" << 2u << 2u;
    QTest::newRow("reset step one: lastType") << "reset1" << 1u << 1u;
    QTest::newRow("reset step two: lastType") << "reset2" << 2u << 2u;
    QTest::newRow("bind key: lastType") << "bindU2F" << 0u << 0u;
    QTest::newRow("bind code: lastType") << "bindTOTP" << 1u << 1u;
}

void AccountScreensTest::backTargets() {
    QFETCH(QString, which);
    QFETCH(unsigned, lastType);
    QFETCH(unsigned, target);

    Fixture f;
    f.start();
    f.vc->switchToLoginView(lastType, "someone@corp");
    f.settle();
    QWidget* s = open(f, which, "ann@corp");
    QCOMPARE(s->findChild<RBButton*>("backBtn")->geometry().size(), QSize(240, 24));
    click(f, s, "backBtn");
    f.settle();
    QVERIFY(f.vc->loginBgView() && f.vc->loginBgView()->isVisible());
    QVERIFY(!s->isVisible());
    QCOMPARE(f.vc->lastType(), target);
    QVERIFY(field(f.vc->loginBgView(), "nameField")->text().isEmpty());
    QCOMPARE(f.window->focusWidget(), field(f.vc->loginBgView(), "nameField"));
}

void AccountScreensTest::reenteredStepOneStartsEmpty() {
    Fixture f;
    f.start();
    f.setScript([](const QString&, const QJsonObject&) { return okAnswer({}); });
    for (const char* which : {"open1", "reset1"}) {
        QWidget* s = open(f, which);
        fill(s, which == QLatin1String("open1") ? "domainField=d;phoneField=p;codeField=c"
                                                : "nameField=n;codeField=c");
        click(f, s, "sendCodeBtn");
        auto* send = s->findChild<HNCountDownButton*>("sendCodeBtn");
        QVERIFY(f.waitUntil([&] { return send->isCounting(); }));
        f.vc->switchToLoginView(0, QString());
        QWidget* again = open(f, which);
        QVERIFY(again != s);
        for (QLineEdit* e : again->findChildren<QLineEdit*>())
            QVERIFY(e->text().isEmpty());
        auto* fresh = again->findChild<HNCountDownButton*>("sendCodeBtn");
        QVERIFY(!fresh->isCounting());
        QCOMPARE(fresh->title(), text("send_code"));
    }
}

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
    add("key bound", "bindU2F", "ann@corp", "key-1", "", true, 2u);
    add("key refused", "bindU2F", "refused@corp", "key-1", "account suspended", false, 0u);
    add("key, no msg", "bindU2F", "busy@corp", "key-1", "", false, 0u);
    add("code bound", "bindTOTP", "ann@corp", "123456", "", true, 1u);
    add("wrong code", "bindTOTP", "ann@corp", "000000", "wrong code", false, 0u);
    add("code, no msg", "bindTOTP", "garbage@corp", "123456", "", false, 0u);
}

void AccountScreensTest::bindScreens() {
    QFETCH(QString, which);
    QFETCH(QString, name);
    QFETCH(QString, input);
    QFETCH(QString, tip);
    QFETCH(bool, bound);
    QFETCH(unsigned, boundType);

    setHelperInstalledCheck([] { return true; });
    ServiceFixture f;
    QVERIFY(f.serviceRunning());
    f.start();
    QWidget* s = open(f, which, name);
    QLineEdit* nameField = field(s, "nameField");
    QCOMPARE(nameField->text(), name);
    QVERIFY(nameField->isReadOnly() && !nameField->isEnabled());
    QLineEdit* factor = field(s, which == "bindU2F" ? "keyField" : "codeField");
    QCOMPARE(factor->geometry(),
             which == "bindU2F" ? QRect(116, 58, 240, 24) : QRect(116, 57, 182, 24));
    factor->setText(input);
    f.vc->showMessage(QStringLiteral("earlier tip"));
    f.settle();
    click(f, s, "bindBtn");
    const QString action = which == "bindU2F" ? "setu2f" : "settotp";
    QVERIFY(f.waitForRequests(action, 1));
    QVERIFY(f.waitUntil(
        [&] { return shownTip(f) != std::optional<QString>("earlier tip") || !s->isVisible(); }));
    const QJsonObject request = f.requests(action).value(0);
    QCOMPARE(request.value("username").toString(), name);
    QCOMPARE(request.value(which == "bindU2F" ? "newu2f" : "totp").toString(), input);
    if (!bound) {
        QCOMPARE(shownTip(f).value_or(QString()), tip);
        QCOMPARE(visibleScreen(f), s);
        QCOMPARE(factor->text(), input);
        return;
    }
    QVERIFY(f.waitUntil([&] { return f.vc->loginBgView() && f.vc->loginBgView()->isVisible(); }));
    QWidget* login = f.vc->loginBgView();
    QCOMPARE(f.vc->lastType(), boundType);
    QCOMPARE(field(login, "nameField")->text(), name);
    QVERIFY(field(login, "pwdField")->text().isEmpty());
    QLineEdit* loginFactor = field(login, "factorField");
    QVERIFY(loginFactor->isVisible());
    QCOMPARE(viewTag(loginFactor), boundType == 2 ? 301 : 201);
    QCOMPARE(login->findChild<QLabel*>("factorTitle")->text(),
             text(boundType == 2 ? "yubico_key" : "twice_code"));
    QCOMPARE(f.window->focusWidget(), field(login, "pwdField"));
    QVERIFY(!f.controller.defaults->value("qv_login_type").isValid());
}

void AccountScreensTest::qrImage() {
    Fixture f;
    f.start();
    QImage source(96, 64, QImage::Format_RGB32);
    source.fill(Qt::black);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    source.save(&buffer, "PNG");
    std::mutex mutex;
    QList<QUrl> fetched;
    app::PVAPI::Environment env = *app::PVAPI::environment();
    env.http = std::make_shared<app::fakes::FakeHttpClient>([&](const app::HttpRequest& r) {
        std::lock_guard lock(mutex);
        fetched.append(r.url);
        return r.method == "GET" ? app::fakes::answer(200, png) : refusal("no");
    });
    auto keep = env.http;
    app::PVAPI::setEnvironment(env);

    f.vc->switchToBindTOTPView("ann@corp", "ref 1/2&3");
    QLabel* image = f.find<QLabel>("qrImage");
    QCOMPARE(image->geometry(), QRect(308, 43, 48, 48));
    QVERIFY(image->isVisible());
    QVERIFY(image->pixmap().isNull());  // loaded on a later turn
    QVERIFY(f.waitUntil([&] { return !image->pixmap().isNull(); }));
    QCOMPARE(image->pixmap().size(), QSize(48, 32));  // fitted, proportions kept
    {
        std::lock_guard lock(mutex);
        QCOMPARE(fetched.size(), qsizetype(1));
        QCOMPARE(fetched.first().toString(QUrl::FullyEncoded),
                 QString("https://127.0.0.1:9/aaa/?qrcode=ref%201%2F2%263"));
    }

    // Without a reference nothing is fetched and the image stays empty.
    f.vc->switchToBindTOTPView("ann@corp", QString());
    f.settle();
    QVERIFY(f.find<QLabel>("qrImage")->pixmap().isNull());
    std::lock_guard lock(mutex);
    QCOMPARE(fetched.size(), qsizetype(1));
    app::PVAPI::setEnvironment(*app::PVAPI::environment());
}

void AccountScreensTest::qrImageAddress_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("qrcode");
    QTest::addColumn<bool>("loads");

    QTest::newRow("reference") << "https://a.test/aaa/"
                               << "abc" << true;
    QTest::newRow("no reference") << "https://a.test/aaa/"
                                  << "" << false;
    QTest::newRow("no base address") << ""
                                     << "abc" << false;
    QTest::newRow("not https") << "http://a.test/aaa/"
                               << "abc" << false;
    QTest::newRow("no host") << "https:///aaa/"
                             << "abc" << false;
}

void AccountScreensTest::qrImageAddress() {
    QFETCH(QString, base);
    QFETCH(QString, qrcode);
    QFETCH(bool, loads);

    Fixture f;
    const QUrl url = QrImageLoader::qrImageUrl(QUrl(base), qrcode);
    QrImageLoader::fetch(*f.http, url, [](const QImage&) {});
    f.drainService();
    QCOMPARE(f.drainedActions.size(), loads ? qsizetype(1) : qsizetype(0));
}

QTEST_MAIN(AccountScreensTest)
#include "ui_account_screens_test.moc"
