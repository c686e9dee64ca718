// The control factories, the title operation and the tips line.
#include <QCheckBox>
#include <QLabel>
#include <QWidget>
#include <QtTest>

#include <thread>

#include "color_hex.h"
#include "common/manual_scheduler.h"
#include "control_factory.h"
#include "qv_secure_text_field.h"
#include "qv_text_field.h"
#include "rb_button.h"
#include "tips_line.h"
#include "ui_fonts.h"

using quorvane::ManualScheduler;
using quorvane::ui::ControlFactory;
using quorvane::ui::QVCenteredLineEdit;
using quorvane::ui::RBButton;
using quorvane::ui::TipsLine;
using quorvane::ui::TitleParameters;
using namespace std::chrono_literals;

namespace {

// Shared by several expectations: the border of the text fields, the background of the action
// button and the title of the blue small button.
const QColor kBlue(0x00, 0x7B, 0xFF);

}  // namespace

// Covers three separate helpers. The factories are checked by reading back the properties of the
// controls they make, with expected values written out here so that a change of look has to be
// made in both places. The tips line runs on a ManualScheduler, which holds queued requests and
// the delayed hide until a test runs them. The packed colours are plain conversions, compared row
// by row.
class FactoriesTest : public QObject {
    Q_OBJECT
 private slots:
    void titleLabel();
    void colorsFromPackedIntegers_data();
    void colorsFromPackedIntegers();
    void textFields_data();
    void textFields();
    void buttons_data();
    void buttons();
    void setTitleButtonDefaults();
    void tipFromWorkerThreadHidesFourSecondsAfterShown();
    void tipsOnTheMainThread();
    void requestsKeepTheirOrder();
};

void FactoriesTest::titleLabel() {
    QWidget parent;
    // The name contains markup on purpose. A QLabel guesses the format by default and would show
    // it in bold, so the factory has to set plain text.
    QLabel* label = ControlFactory::createTitleLabel("<b>User</b>", &parent);
    QCOMPARE(label->parentWidget(), &parent);
    QCOMPARE(label->text(), QString("<b>User</b>"));
    QCOMPARE(label->textFormat(), Qt::PlainText);  // a user name is never markup
    QCOMPARE(label->geometry(), QRect(116, 0, 80, 20));
    QCOMPARE(label->font().pixelSize(), 10);
    QVERIFY(label->font().bold());
    // Only the left flag is tested, so a vertical alignment may be set as well.
    QVERIFY(label->alignment() & Qt::AlignLeft);
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::black));

    // Made into a window that is showing, a control shows at once.
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // Qt leaves a child hidden when it is added to a parent already on screen, so the factory has
    // to show the control itself.
    QVERIFY(ControlFactory::createBlueSmallButton("Back", &parent)->isVisible());
    QVERIFY(ControlFactory::createTextField("", &parent)->isVisible());
}

void FactoriesTest::textFields_data() {
    QTest::addColumn<bool>("secure");
    QTest::newRow("text field") << false;
    QTest::newRow("password field") << true;
}

void FactoriesTest::textFields() {
    QFETCH(bool, secure);
    // Both branches need one common type, hence the cast of the password field to the shared base
    // class.
    QVCenteredLineEdit* field =
        secure ? static_cast<QVCenteredLineEdit*>(ControlFactory::createPwdTextField("alice"))
               : ControlFactory::createTextField("alice");
    // Made without a parent, the field belongs to the test, which has to delete it.
    std::unique_ptr<QVCenteredLineEdit> owner(field);

    QCOMPARE(field->text(), QString("alice"));  // the value, not a placeholder
    QVERIFY(field->placeholderText().isEmpty());
    QCOMPARE(field->echoMode(), secure ? QLineEdit::Password : QLineEdit::Normal);
    QCOMPARE(bool(qobject_cast<quorvane::ui::QVSecureTextField*>(field)), secure);
    QCOMPARE(field->geometry(), QRect(0, 0, 320, 30));
    QCOMPARE(field->font().pixelSize(), 12);
    QVERIFY(!field->font().bold());
    QCOMPARE(field->palette().color(QPalette::Text), QColor(Qt::black));
    QCOMPARE(field->layerBorderWidth(), 1.0);
    QCOMPARE(field->layerBorderColor(), kBlue);
    QCOMPARE(field->layerBackgroundColor(), QColor(Qt::white));
    // Qt's own frame is off, so the blue border is the one the field draws itself.
    QVERIFY(!field->hasFrame());

    // Draws the field to check the real pixels: the left edge at half height and the top right
    // corner, x = 319 being the last column of 320. A rounded corner would not be blue there.
    const QImage image = field->grab().toImage();
    QCOMPARE(QColor(image.pixel(0, 15)), kBlue);
    QCOMPARE(QColor(image.pixel(319, 0)), kBlue);
}

// title is the colour of the text, while normal and hover are the backgrounds in those two states.
void FactoriesTest::buttons_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("title");
    QTest::addColumn<QColor>("normal");
    QTest::addColumn<QColor>("hover");

    QTest::newRow("action") << "action" << 12 << true << QColor(Qt::white) << kBlue
                            << QColor(0x00, 0x6A, 0xE8);
    QTest::newRow("small orange") << "small" << 12 << false << QColor(0xFF, 0x9A, 0x00)
                                  << QColor(Qt::white) << QColor(0xE5, 0xE5, 0xE5);
    QTest::newRow("blue small") << "blue" << 12 << false << kBlue << QColor(Qt::white)
                                << QColor(0xE5, 0xE5, 0xE5);
    QTest::newRow("green small") << "green" << 12 << false << QColor(0x6F, 0xC1, 0x4A)
                                 << QColor(Qt::white) << QColor(0xE5, 0xE5, 0xE5);
}

void FactoriesTest::buttons() {
    QFETCH(QString, kind);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    QFETCH(QColor, title);
    QFETCH(QColor, normal);
    QFETCH(QColor, hover);

    QWidget parent;
    // A kind that matches none of the branches leaves this null, and the check after them stops
    // the test before it is used.
    RBButton* button = nullptr;
    if (kind == "action")
        button = ControlFactory::createActionButton("Go", &parent);
    if (kind == "small") {
        button = ControlFactory::createSmallButton("Go", QColor(0xFF, 0x9A, 0x00), &parent);
    }
    if (kind == "blue")
        button = ControlFactory::createBlueSmallButton("Go", &parent);
    if (kind == "green")
        button = ControlFactory::createGreenSmallButton("Go", &parent);
    QVERIFY(button);

    // The four factories share one starting geometry, which does not depend on the title.
    QCOMPARE(button->geometry(), QRect(0, 90, 160, 40));
    QCOMPARE(button->title(), QString("Go"));
    QCOMPARE(button->attributedTitle().font.pixelSize(), pixelSize);
    QCOMPARE(button->attributedTitle().font.bold(), bold);
    QCOMPARE(button->attributedTitle().color, title);
    QCOMPARE(button->attributedTitle().alignment, Qt::Alignment(Qt::AlignHCenter));
    // normalColor() holds the title colour, not the background; the background is read from the
    // layer.
    QCOMPARE(button->normalColor(), title);
    QCOMPARE(button->layerBackgroundColor(), normal);
    // Hovering changes the background only, and the title keeps its colour.
    button->setButtonState(quorvane::ui::RBButtonStateHover);
    QCOMPARE(button->layerBackgroundColor(), hover);
    QCOMPARE(button->attributedTitle().color, title);
}

void FactoriesTest::setTitleButtonDefaults() {
    RBButton button;
    // Gives the button an alignment and a colour that differ from the defaults, so that the checks
    // below show they are replaced and not kept.
    button.setTitle("old", TitleParameters{Qt::AlignRight, QColor(Qt::red), std::nullopt});
    // Empty parameters stand for left-aligned, white and 16 pixels, not bold.
    ControlFactory::setTitleButton(&button, "Connect", TitleParameters{});
    QCOMPARE(button.title(), QString("Connect"));
    QCOMPARE(button.attributedTitle().alignment, Qt::Alignment(Qt::AlignLeft));
    QCOMPARE(button.attributedTitle().color, QColor(Qt::white));
    QCOMPARE(button.attributedTitle().font.pixelSize(), 16);
    QVERIFY(!button.attributedTitle().font.bold());

    QCheckBox box;
    TitleParameters black;
    black.color = QColor(Qt::black);
    black.font = quorvane::ui::systemFont(12);
    ControlFactory::setTitleButton(&box, "Auto & more", black);
    // Qt reads a single ampersand in a check box's text as a shortcut mark, so it is doubled to be
    // shown as one.
    QCOMPARE(box.text(), QString("Auto && more"));
    QCOMPARE(box.font().pixelSize(), 12);
    QCOMPARE(box.palette().color(QPalette::WindowText), QColor(Qt::black));
}

// The worker only queues the request. join() makes sure it is queued before the test looks, and
// runDue() then shows it from the main thread.
void FactoriesTest::tipFromWorkerThreadHidesFourSecondsAfterShown() {
    ManualScheduler scheduler;
    QWidget window;
    TipsLine tips(scheduler, &window);
    QLabel* label = window.findChild<QLabel*>("tipsLable");
    QVERIFY(label);
    QVERIFY(label->isHidden());
    QCOMPARE(label->font().pixelSize(), 12);
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0xFF, 0x9A, 0x00));

    std::thread worker([&tips] { tips.showTips("from a worker"); });
    worker.join();
    QVERIFY(label->isHidden());  // the label changes on the main thread only
    scheduler.runDue();
    QVERIFY(!label->isHidden());
    QCOMPARE(label->text(), QString("from a worker"));

    // The hide falls due exactly 4000 ms after the tip is shown: at 3999 ms the line is still
    // there, and 1 ms later it is gone with its text cleared.
    scheduler.advance(3999ms);
    QVERIFY(!label->isHidden());
    scheduler.advance(1ms);
    QVERIFY(label->isHidden());
    QVERIFY(label->text().isEmpty());
}

void FactoriesTest::tipsOnTheMainThread() {
    ManualScheduler scheduler;
    QWidget window;
    TipsLine tips(scheduler, &window);
    QLabel* label = tips.tipsLable();
    label->setGeometry(0, 60, 472, 17);  // placed by its owner, as the window does

    // No runDue() is needed here, since a request made on the main thread with nothing queued
    // takes effect at once.
    tips.showTips("first");
    QVERIFY(!label->isHidden());  // at once on the main thread
    // The hide set by the first tip is not cancelled by the second: 3 s and 1 s make the first
    // tip's 4 s, so the second is seen for only 1 s.
    scheduler.advance(3s);
    tips.showMessage(QString("second"));
    QCOMPARE(label->text(), QString("second"));
    scheduler.advance(1s);  // the first tip's hide takes the second one with it
    QVERIFY(label->isHidden());

    // An empty string and no string differ: the first shows a blank line that hides after its
    // time, the second, below, asks for the line to be hidden.
    tips.showMessage(QString(""));
    QVERIFY(!label->isHidden());  // an empty, visible line
    QVERIFY(label->text().isEmpty());
    scheduler.advance(4s);
    QVERIFY(label->isHidden());

    tips.showMessage(QString("shown"));
    tips.showMessage(std::nullopt);
    scheduler.runDue();
    QVERIFY(label->isHidden());
    QVERIFY(label->text().isEmpty());
}

// Work that is still queued must not overtake a later request, whichever thread made it.
void FactoriesTest::requestsKeepTheirOrder() {
    ManualScheduler scheduler;
    QWidget window;
    TipsLine tips(scheduler, &window);
    QLabel* label = tips.tipsLable();
    label->setGeometry(0, 60, 472, 17);  // placed by its owner, as the window does

    // A hide asked before a tip on the main thread does not swallow the tip.
    tips.showMessage(std::nullopt);
    tips.showTips("after the hide");
    scheduler.runDue();
    QVERIFY(!label->isHidden());
    QCOMPARE(label->text(), QString("after the hide"));

    // Requests from several threads, each thread's in its order, and the main thread's last.
    std::thread worker([&tips] {
        tips.showTips("a");
        tips.showMessage(std::nullopt);
        tips.showTips("b");
    });
    worker.join();
    // Made while the worker's requests are still queued. If it were shown at once and the queue
    // run afterwards, "b" would end up on the line in place of "main".
    tips.showMessage(QString("main"));
    scheduler.runDue();
    QCOMPARE(label->text(), QString("main"));
    QVERIFY(!label->isHidden());
}

// The colours are made while the table is built, so the test itself only compares them.
void FactoriesTest::colorsFromPackedIntegers_data() {
    QTest::addColumn<QColor>("made");
    QTest::addColumn<QColor>("expected");
    using namespace quorvane::ui::ColorHex;
    QTest::newRow("RGB is opaque") << colorWithRGB(0x007BFF) << QColor(0x00, 0x7B, 0xFF, 255);
    // Only the low 24 bits count: 0xAB6FC14A loses its 0xAB and leaves 6F, C1, 4A, still opaque.
    QTest::newRow("RGB ignores a top byte") << colorWithRGB(0xAB6FC14A) << QColor(0x6F, 0xC1, 0x4A);
    QTest::newRow("RGB with alpha")
        << colorWithRGB(0xFF9A00, 0.5) << QColor::fromRgbF(1.0f, 154 / 255.0f, 0.0f, 0.5f);
    // An alpha above 1 is cut to 1, so 3.0 gives 255.
    QTest::newRow("alpha is clamped") << colorWithRGB(0x000000, 3.0) << QColor(0, 0, 0, 255);
    // Here the top byte is the alpha, despite the order of letters in the function's name: 0x80 is
    // the alpha and E5E5E5 the colour.
    QTest::newRow("ARGB") << colorWithRGBA(0x80E5E5E5) << QColor(0xE5, 0xE5, 0xE5, 0x80);
    QTest::newRow("ARGB transparent") << colorWithRGBA(0x00FFFFFF) << QColor(255, 255, 255, 0);
}

void FactoriesTest::colorsFromPackedIntegers() {
    QFETCH(QColor, made);
    QFETCH(QColor, expected);
    // Compares the packed 8-bit values, since QColor's own comparison uses wider components, in
    // which two colours that look the same may differ; the alpha is then checked on its own as a
    // fraction.
    QCOMPARE(made.rgba(), expected.rgba());
    QCOMPARE(made.alphaF(), expected.alphaF());
}

QTEST_MAIN(FactoriesTest)
#include "ui_factories_test.moc"
