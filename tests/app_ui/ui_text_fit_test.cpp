// Every interface text fits the control that shows it, in both languages, at the fonts the
// application uses; texts from outside (account information, user names, the version notice,
// service messages) are cut at their end with "…" and whole, as plain text, in the tooltip.
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QtTest>

#include <set>
#include <vector>

#include "app_ui_fixture.h"
#include "eliding_label.h"
#include "hn_count_down_button.h"
#include "localizable.h"
#include "login_types.h"
#include "rb_button.h"
#include "tooltip_probe.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::testing;

namespace {

// Texts shown only in the tips line.
const std::set<QString> kTipsKeys = {
    "helper_install_tips", "helper_tips_connect", "helper_tips_error",
    "helper_tips_faile",   "helper_tips_start",   "helper_tips_uninstall",
    "helper_tips_update",  "input_tips",          "login_tips",
    "name_tips",           "phone_code_tips",     "phone_tips",
    "phonen_number_tips",  "send_code_success",   "service_tips"};
// Texts of the status menu, whose items are as wide as their texts.
const std::set<QString> kMenuKeys = {"connect_detail", "quit"};

// One text as a control showed it, with the width it needs and the width it gets. It fits while
// needed is not greater than room. The strings are copies, so an entry stays valid after its
// screen has been replaced.
struct Shown {
    QString text;
    QString control;  // screen / object name, for the failure message
    int needed = 0;   // pixels the text needs
    int room = 0;     // pixels the control gives it
};

// Gives, for example, "/logo" when the parent has no object name or there is no parent.
QString nameOf(const QWidget* w) {
    const QWidget* screen = w->parentWidget();
    return (screen ? screen->objectName() : QString()) + QLatin1Char('/') + w->objectName();
}

// The text a control shows and the room it has for it; nothing for controls without text.
std::optional<Shown> shownBy(QWidget* w) {
    if (auto* button = qobject_cast<RBButton*>(w)) {
        // The full title and not the possibly shortened shownTitle(), so a title that would be cut
        // counts as too wide.
        const QString title = button->title();
        if (title.isEmpty())
            return std::nullopt;
        const int needed = QFontMetrics(button->attributedTitle().font).horizontalAdvance(title);
        // Keeps 4 px of the button's width free of text.
        return Shown{title, nameOf(w), needed, button->width() - 4};
    }
    // The size hint includes the box and its spacing, so it is compared with the whole width of
    // the control and not with a text width.
    if (auto* box = qobject_cast<QCheckBox*>(w))
        return Shown{box->text(), nameOf(w), box->sizeHint().width(), box->width()};
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // Eliding labels may be too narrow for their text by design; outsideTextsAreCutAtTheirEnd
        // checks them instead.
        if (label->text().isEmpty() || qobject_cast<ElidingLabel*>(w))
            return std::nullopt;
        const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
        // The contents rectangle leaves out margins and frame, where no text can be drawn.
        return Shown{label->text(), nameOf(w), needed, label->contentsRect().width()};
    }
    return std::nullopt;
}

void collect(QWidget* window, std::vector<Shown>& shown) {
    // Searches all levels below the window, so controls nested inside a screen are found too.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Asks whether the widget would be visible if the window were, so hidden controls and
        // those inside hidden parents are left out even when the window itself is not on the
        // screen.
        if (!w->isVisibleTo(window))
            continue;
        if (auto s = shownBy(w))
            shown.push_back(*s);
    }
}

// Visits every screen and every look of the connect and send-code buttons, noting each text shown.
std::vector<Shown> everyShownText(Fixture& f) {
    std::vector<Shown> shown;
    f.startOnMainScreen();
    f.setHelperReady(true);
    collect(f.window.get(), shown);
    // These states give the connect button and the menu their other titles. The disconnected look
    // was already noted by the call above.
    for (app::WQStatus s : {app::WQStatusConnecting, app::WQStatusConnected,
                            app::WQStatusReconnecting, app::WQStatusDisconnecting}) {
        f.vc->connectStatus(s, QString());
        f.settle();
        collect(f.window.get(), shown);
    }
    // From here on each switch is followed at once by its own collect(), because the next switch
    // takes the screen away again.
    f.vc->switchToLoginView(LoginTypeTOTP, QString());
    collect(f.window.get(), shown);
    f.vc->switchToLoginView(LoginTypeU2F, QString());
    collect(f.window.get(), shown);
    f.vc->switchToOpenAccoutViewOne();
    collect(f.window.get(), shown);
    if (auto* send = f.find<HNCountDownButton>("sendCodeBtn")) {
        // The button's title changes while it counts down, so both the resting and the counting
        // title are noted.
        send->startCountDownWithSecond(60);
        f.settle();
        collect(f.window.get(), shown);
    }
    f.vc->switchToOpenAccoutViewTwo("13800000000@corp.test");
    collect(f.window.get(), shown);
    f.vc->switchToResetPwdViewOne();
    collect(f.window.get(), shown);
    f.vc->switchToResetPwdViewTwo("alice@corp.test");
    collect(f.window.get(), shown);
    f.vc->switchToBindU2FView("alice@corp.test");
    collect(f.window.get(), shown);
    f.vc->switchToBindTOTPView("alice@corp.test", "qr");
    collect(f.window.get(), shown);
    return shown;
}

// Checks one shortened text against the complete one. The caller measures needed on the shortened
// text, since only that has to fit the room.
void checkElided(const QString& whole, const QString& text, const QString& toolTip, int needed,
                 int room) {
    QVERIFY2(text.endsWith(QChar(0x2026)), qPrintable(text));
    // At least two characters have to remain in front of the ellipsis, so that a bare "…" does not
    // pass.
    QVERIFY(text.size() > 2);
    // Without its last character, the ellipsis, the text has to be the beginning of the whole:
    // "Team pl…" is accepted for "Team plan", a cut in the middle is not.
    QVERIFY2(whole.startsWith(text.chopped(1)), qPrintable(text));
    QVERIFY2(needed <= room, qPrintable(QStringLiteral("%1 > %2").arg(needed).arg(room)));
    // Compares what a reader sees in the tooltip and not the raw string, so markup characters from
    // outside have to appear as ordinary text.
    QCOMPARE(seeToolTip(toolTip).plainText, whole);
}

}  // namespace

// Checks the two kinds of text in opposite ways, each in both languages. For the application's own
// texts it walks through the screens once, measures what is shown and then requires every key to
// fit and to be shown somewhere. For texts from outside it supplies strings of about 200
// characters and requires a clean cut with the whole text in the tooltip. Both measure with the
// font of the control itself.
class TextFitTest : public QObject {
    Q_OBJECT
 private slots:
    void everyKeyFitsItsControls_data();
    void everyKeyFitsItsControls();
    void outsideTextsAreCutAtTheirEnd_data();
    void outsideTextsAreCutAtTheirEnd();
};

void TextFitTest::everyKeyFitsItsControls_data() {
    // The language travels as an int, which Qt Test can store without registering the enum as a
    // meta type; the test casts it back.
    QTest::addColumn<int>("row");
    QTest::newRow("English") << int(Localizable::Language::English);
    QTest::newRow("Chinese") << int(Localizable::Language::SimplifiedChinese);
}

void TextFitTest::everyKeyFitsItsControls() {
    QFETCH(int, row);
    const auto language = static_cast<Localizable::Language>(row);
    Localizable::setLanguage(language);
    // Set before the Fixture is built, so the outcome does not depend on whether the helper is
    // installed on the machine that runs the test.
    setHelperInstalledCheck([] { return true; });
    Fixture f;
    const std::vector<Shown> shown = everyShownText(f);
    const QLabel* tips = f.vc->tipsLable();
    // Faults are gathered instead of stopping at the first, so one run names every text that has
    // to be shortened.
    QStringList faults;
    for (const QString& key : Localizable::keys(language)) {
        const QString text = Localizable::text(key);
        int controls = 0;
        for (const Shown& s : shown) {
            // A control may show more than the key's text, such as a number beside it, so
            // containing it is enough. The measured width is then that of everything the control
            // shows.
            if (!s.text.contains(text))
                continue;
            ++controls;
            if (s.needed > s.room)
                faults << QStringLiteral("%1 (%2) in %3: %4 px > %5 px")
                              .arg(key, text, s.control)
                              .arg(s.needed)
                              .arg(s.room);
        }
        // The walk through the screens does not bring up these messages, so they are measured
        // against the tips line directly.
        if (kTipsKeys.count(key)) {
            const int needed = QFontMetrics(tips->font()).horizontalAdvance(text);
            if (needed > tips->contentsRect().width())
                faults << QStringLiteral("%1 in the tips line: %2 px").arg(key).arg(needed);
        } else if (!kMenuKeys.count(key) && !key.startsWith(QLatin1String("version_tips")) &&
                   controls == 0) {
            // A new key ends up here until a visited screen shows it or it is listed among the
            // tips or menu keys. The version notice is exempt because the other test covers it.
            faults << key + QStringLiteral(" is shown by no control");
        }
    }
    // The same control is noted again for several states and would otherwise repeat its message.
    faults.removeDuplicates();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    setHelperInstalledCheck({});
}

void TextFitTest::outsideTextsAreCutAtTheirEnd_data() {
    QTest::addColumn<int>("row");
    QTest::newRow("English") << int(Localizable::Language::English);
    QTest::newRow("Chinese") << int(Localizable::Language::SimplifiedChinese);
}

void TextFitTest::outsideTextsAreCutAtTheirEnd() {
    QFETCH(int, row);
    const auto language = static_cast<Localizable::Language>(row);
    Localizable::setLanguage(language);
    // 99 times "9." and a final "9" give 2 × 99 + 1 = 199 characters, a version well above the
    // running one, so the notice appears.
    const QString version = QStringLiteral("9.").repeated(99) + QStringLiteral("9");
    QCOMPARE(version.size(), 199);
    Fixture f;
    f.setScript([version](const QString& action, const QJsonObject&) {
        return action == QLatin1String("checkVersion")
                   ? okAnswer({{"version", version}, {"url", "https://example.test/get"}})
                   : refusal("no");
    });
    // The phrase has 33 characters; seven of them make 231, cut to 200.
    const QString info = QStringLiteral("Team plan valid until 2030-12-31 ").repeated(7).left(200);
    // Has no spaces, so the cut cannot depend on finding a word boundary.
    const QString name = QStringLiteral("n").repeated(200);
    QJsonObject answer = loginAnswer(name, true);
    answer.insert("info", info);
    // The user is put in place by hand because the script refuses every login. The main screen is
    // opened after start() for the same reason.
    f.appModel->setCurrentUser(app::PVUserModel::fromLoginAnswer(answer));
    f.start();
    f.vc->switchToMainView(f.appModel->currentUser());
    // The notice is created only when the service's answer has arrived, so its button does not
    // exist at first.
    QVERIFY(f.waitUntil([&] { return f.vc->versionBtn() != nullptr; }));

    for (const char* objectName : {"userInfoLabel", "userNameLabel"}) {
        auto* label = f.find<ElidingLabel>(objectName);
        QVERIFY(label);
        QVERIFY(label->isVisible());
        // The complete text is taken from the label and not from the strings above, since the user
        // name is masked before it is displayed.
        checkElided(label->fullText(), label->text(), label->toolTip(),
                    QFontMetrics(label->font()).horizontalAdvance(label->text()),
                    label->contentsRect().width());
    }
    // The information line stays beside its title, never over it.
    QVERIFY(!f.find<QLabel>("userInfoLabel")
                 ->geometry()
                 .intersects(f.find<QLabel>("userNameTitle")->geometry()));

    RBButton* notice = f.vc->versionBtn();
    QVERIFY(notice->isVisible());
    // Uses the same 4 px allowance as shownBy(), but measures the shortened title.
    checkElided(
        notice->title(), notice->shownTitle(), notice->toolTip(),
        QFontMetrics(notice->attributedTitle().font).horizontalAdvance(notice->shownTitle()),
        notice->width() - 4);
    // After the cut the fixed text and at least the start of the version number must still be
    // readable.
    QVERIFY(notice->shownTitle().startsWith(Localizable::text("version_tips_1") + "9.9"));

    // Mixes Chinese and Latin letters, whose widths differ, so the cut has to be found by
    // measuring and not by counting characters.
    const QString message =
        QStringLiteral("服务暂时不可用 service unavailable ").repeated(8).left(200);
    f.vc->showMessage(message);
    f.settle();
    // The accessor returns a plain QLabel; the cast also confirms that the tips line is of the
    // kind that shortens its text.
    auto* tips = qobject_cast<ElidingLabel*>(f.vc->tipsLable());
    QVERIFY(tips);
    // The whole text is the message itself here, so this also shows that the tips line passes it
    // on unchanged.
    checkElided(message, tips->text(), tips->toolTip(),
                QFontMetrics(tips->font()).horizontalAdvance(tips->text()),
                tips->contentsRect().width());
}

QTEST_MAIN(TextFitTest)
#include "ui_text_fit_test.moc"
