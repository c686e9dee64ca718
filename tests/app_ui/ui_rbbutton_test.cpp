// The four-state button: looks from pointer and mouse events, the deferred click action, the
// drawing of corners and borders, and its titles.
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QtTest>

#include "outside_text.h"
#include "rb_button.h"
#include "ui_fonts.h"
#include "yl_package_button.h"

using quorvane::ui::RBButton;
using quorvane::ui::TitleParameters;
using quorvane::ui::YLPackageButton;

namespace {

// Drives a button with hand-made Qt events and compares its state number, selected flag, colours,
// drawn pixels and title with the expected ones. Step strings go through play() to the send
// helpers, which deliver synchronously, so the look can be read right after. A click's action
// waits for the event loop, so a test has to run the loop between the release and its check of the
// action. Drawing is checked on a grabbed image, and the last test turns to a button with two
// labels.
const QColor kBlue(0x00, 0x7B, 0xFF);
const QColor kRed(0xFF, 0x00, 0x00);

void sendEnter(QWidget* widget) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(widget, &event);
}

void sendLeave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

void sendMouse(QWidget* widget, QEvent::Type type, QPoint position) {
    // Qt's buttons() describes the mouse after the event: the left button is held on a press and
    // already up on a release, though it caused both events.
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent event(type, position, widget->mapToGlobal(position), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Plays a sequence: E enter, P press inside, R release inside, O release outside, L leave.
void play(RBButton* button, const QString& events) {
    const QPoint inside(5, 5);
    // Twenty pixels past the right edge, so x is 120 for a button 100 wide. A test must therefore
    // resize its button before playing an outside release.
    const QPoint outside(button->width() + 20, 5);
    for (const QChar step : events) {
        switch (step.toLatin1()) {
            case 'E':
                sendEnter(button);
                break;
            case 'L':
                sendLeave(button);
                break;
            case 'P':
                sendMouse(button, QEvent::MouseButtonPress, inside);
                break;
            case 'R':
                sendMouse(button, QEvent::MouseButtonRelease, inside);
                break;
            case 'O':
                sendMouse(button, QEvent::MouseButtonRelease, outside);
                break;
            default:
                // QFAIL records the failure and returns from play() alone; the calling test still
                // runs on to its own checks.
                QFAIL("unknown step");
        }
    }
}

}  // namespace

class RBButtonTest : public QObject {
    Q_OBJECT
 private slots:
    void eventSequences_data();
    void eventSequences();
    void actionRunsAfterTheMouseEvent();
    void clicksThroughTheWindowSystem();
    void signalReceiversGetTheSender();
    void replacingTheBlockAction();
    void doBlockWithoutBlockDoesNothing();
    void looksFallBackToNormalColours();
    void sameStateDoesNotRedraw();
    void squareCornersWithoutBorder();
    void styledTitleDefaults();
    void titleFittedAgainOnEveryChange();
    void packageButtonLabels_data();
    void packageButtonLabels();
};

// The states read as 0 normal, 1 hover, 2 pressed and 3 selected. A value must have the exact type
// of its column, hence 0u to 3u: a plain 1 is an int and would fail the check against the unsigned
// column.
void RBButtonTest::eventSequences_data() {
    QTest::addColumn<QString>("events");
    QTest::addColumn<bool>("canSelected");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<unsigned>("state");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<int>("actions");

    QTest::newRow("hover") << "E" << false << true << 1u << false << 0;
    QTest::newRow("hover, leave") << "EL" << false << true << 0u << false << 0;
    QTest::newRow("pressed") << "EP" << false << true << 2u << false << 0;
    QTest::newRow("click shows normal look") << "EPR" << false << true << 0u << false << 1;
    QTest::newRow("click, leave") << "EPRL" << false << true << 0u << false << 1;
    QTest::newRow("released outside") << "EPOL" << false << true << 0u << false << 0;
    QTest::newRow("released outside, no leave yet") << "EPO" << false << true << 0u << false << 0;
    QTest::newRow("click without enter") << "PR" << false << true << 0u << false << 1;
    QTest::newRow("two clicks") << "EPRPR" << false << true << 0u << false << 2;
    // A disabled button still follows enter and leave. It ignores press and release, so the state
    // stays 1 through the click and no action is counted.
    QTest::newRow("disabled hover") << "E" << false << false << 1u << false << 0;
    QTest::newRow("disabled click") << "EPR" << false << false << 1u << false << 0;
    QTest::newRow("disabled click, leave") << "EPRL" << false << false << 0u << false << 0;
    // A selectable button toggles on the release. Leave and enter then keep state 3, and a second
    // click returns it to 0. Both clicks send the action, so selecting and deselecting counts two.
    QTest::newRow("select") << "EPR" << true << true << 3u << true << 1;
    QTest::newRow("select, leave keeps look") << "EPRL" << true << true << 3u << true << 1;
    QTest::newRow("select, leave, enter") << "EPRLE" << true << true << 3u << true << 1;
    QTest::newRow("select, deselect") << "EPRPR" << true << true << 0u << false << 2;
    QTest::newRow("selectable released outside") << "EPOL" << true << true << 0u << false << 0;
    // A release outside cancels that press alone: the button returns to the 3 it had before, not
    // to 0, and the count stays at one.
    QTest::newRow("selected released outside") << "EPRPOL" << true << true << 3u << true << 1;
    QTest::newRow("selectable disabled") << "EPR" << true << false << 1u << false << 0;
}

void RBButtonTest::eventSequences() {
    QFETCH(QString, events);
    QFETCH(bool, canSelected);
    QFETCH(bool, enabled);
    QFETCH(unsigned, state);
    QFETCH(bool, selected);
    QFETCH(int, actions);

    RBButton button;
    button.setObjectName("button");
    button.resize(100, 30);
    button.setCanSelected(canSelected);
    button.setEnabled(enabled);
    int sent = 0;
    button.qv_addControlAction([&sent](RBButton*) { ++sent; });

    play(&button, events);
    // The actions are still queued when play() returns; without this turn of the event loop sent
    // would stay 0.
    QCoreApplication::processEvents();

    QCOMPARE(button.buttonState(), state);
    QCOMPARE(button.selected(), selected);
    QCOMPARE(sent, actions);
}

void RBButtonTest::actionRunsAfterTheMouseEvent() {
    RBButton button;
    button.resize(100, 30);
    RBButton* sender = nullptr;
    int sent = 0;
    button.qv_addControlAction([&](RBButton* from) {
        sender = from;
        ++sent;
    });

    play(&button, "EPR");
    QCOMPARE(sent, 0);  // not inside the mouse-up handling
    QCoreApplication::processEvents();
    QCOMPARE(sent, 1);
    QCOMPARE(sender, &button);
}

void RBButtonTest::clicksThroughTheWindowSystem() {
    QWidget window;
    window.resize(300, 100);
    auto* button = new RBButton(&window);
    button->setObjectName("go");
    button->setGeometry(20, 20, 100, 30);
    int sent = 0;
    button->qv_addControlAction([&sent](RBButton*) { ++sent; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* found = window.findChild<RBButton*>("go");
    QVERIFY(found);

    QTest::mouseClick(found, Qt::LeftButton, {}, QPoint(50, 15));
    QTRY_COMPARE(sent, 1);
    QCOMPARE(found->buttonState(), 0u);

    // Pressed inside, dragged out and released over the window: no click.
    QTest::mousePress(found, Qt::LeftButton, {}, QPoint(50, 15));
    QCOMPARE(found->buttonState(), 2u);
    // This point is 50 pixels past the button's right edge but, at (170, 35) in window
    // coordinates, still over the window.
    QTest::mouseMove(found, QPoint(150, 15));
    QTest::mouseRelease(found, Qt::LeftButton, {}, QPoint(150, 15));
    QCoreApplication::processEvents();
    QCOMPARE(sent, 1);
    QCOMPARE(found->buttonState(), 0u);
}

void RBButtonTest::signalReceiversGetTheSender() {
    auto* button = new RBButton;
    button->resize(100, 30);
    QSignalSpy spy(button, &RBButton::actionSent);
    play(button, "EPR");
    // wait() returns true for a signal that comes while it runs the loop, here for up to 1000 ms.
    // An emission during the release itself would be too early and fail this check.
    QVERIFY(spy.wait(1000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<RBButton*>(), button);

    // A button gone before its action is due sends nothing.
    play(button, "PR");
    // The release has already queued an action, so the deletion must cancel it. The spy is a
    // separate object and keeps its earlier record, hence still one.
    delete button;
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
}

// Despite its name, qv_addControlAction() keeps one block: a second call replaces the first. The
// deferred click and the direct qv_doBlock() both run the second block.
void RBButtonTest::replacingTheBlockAction() {
    RBButton button;
    button.resize(100, 30);
    QStringList calls;
    button.qv_addControlAction([&calls](RBButton*) { calls << "first"; });
    button.qv_addControlAction([&calls](RBButton*) { calls << "second"; });

    play(&button, "EPR");
    QCoreApplication::processEvents();
    button.qv_doBlock();  // at once, as if clicked
    QCOMPARE(calls, QStringList({"second", "second"}));
}

// Without a block, qv_doBlock() does not emit actionSent either. A click does emit it without a
// block, which signalReceiversGetTheSender() relies on.
void RBButtonTest::doBlockWithoutBlockDoesNothing() {
    RBButton button;
    QSignalSpy spy(&button, &RBButton::actionSent);
    button.qv_doBlock();
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 0);
}

void RBButtonTest::looksFallBackToNormalColours() {
    RBButton button;
    button.resize(100, 30);
    button.setTitle("Go");
    button.setNormalColor(Qt::white);
    button.setHoverColor(Qt::yellow);
    button.setBackgroundNormalColor(kBlue);
    button.setBackgroundHoverColor(Qt::darkBlue);
    button.updateButtonApperaceWithState(button.buttonState());
    QCOMPARE(button.layerBackgroundColor(), kBlue);

    sendEnter(&button);
    QCOMPARE(button.layerBackgroundColor(), QColor(Qt::darkBlue));
    QCOMPARE(button.attributedTitle().color, QColor(Qt::yellow));

    // The pressed look has no colours of its own.
    sendMouse(&button, QEvent::MouseButtonPress, QPoint(5, 5));
    QCOMPARE(button.buttonState(), 2u);
    // The fallback is to the normal look, not to the one shown before the press: dark blue goes
    // back to blue, and the yellow title to white.
    QCOMPARE(button.layerBackgroundColor(), kBlue);
    QCOMPARE(button.attributedTitle().color, QColor(Qt::white));
}

// Red is a marker that a redraw would wipe out. Setting state 0 again leaves it, while moving to 1
// applies the look, which falls back to the normal blue as no hover colour is set. Entering state
// 3 from code also sets the selected flag, with no click.
void RBButtonTest::sameStateDoesNotRedraw() {
    RBButton button;
    button.setBackgroundNormalColor(kBlue);
    button.updateButtonApperaceWithState(0);
    button.setLayerBackgroundColor(kRed);  // shown at once, until the next redraw

    button.setButtonState(0);
    QCOMPARE(button.layerBackgroundColor(), kRed);
    button.setButtonState(1);
    QCOMPARE(button.layerBackgroundColor(), kBlue);
    QVERIFY(!button.selected());
    button.setButtonState(3);
    QVERIFY(button.selected());
}

void RBButtonTest::squareCornersWithoutBorder() {
    RBButton button;
    button.resize(60, 30);
    button.setBackgroundNormalColor(kBlue);
    button.setCornerNormalRadius(12);
    button.setBorderNormalWidth(3);
    button.setBorderNormalColor(kRed);
    button.updateButtonApperaceWithState(0);

    QImage image = button.grab().toImage();
    QCOMPARE(QColor(image.pixel(0, 0)), kBlue);
    QCOMPARE(QColor(image.pixel(59, 29)), kBlue);
    QCOMPARE(QColor(image.pixel(30, 1)), kBlue);  // no border
    QCOMPARE(button.layerCornerRadius(), 0.0);

    button.setHasBorder(true);  // redraws at once
    image = button.grab().toImage();
    // Rounding by 12 pixels leaves (0, 0) outside the shape. What shows there depends on the
    // backdrop, so the check just asks for something other than the button's blue.
    QVERIFY(QColor(image.pixel(0, 0)) != kBlue);
    // Row 1 is the middle of the border rows 0 to 2, so blending at either edge does not affect
    // it.
    QCOMPARE(QColor(image.pixel(30, 1)), kRed);
    QCOMPARE(QColor(image.pixel(30, 15)), kBlue);
}

void RBButtonTest::styledTitleDefaults() {
    using quorvane::ui::systemFont;

    RBButton button;
    button.setTitle("Hello", TitleParameters{});
    QCOMPARE(button.attributedTitle().text, QString("Hello"));
    QCOMPARE(button.attributedTitle().font.pixelSize(), 14);
    QVERIFY(button.attributedTitle().font.bold());
    QCOMPARE(button.attributedTitle().color, QColor(Qt::white));
    QCOMPARE(button.attributedTitle().alignment, Qt::Alignment(Qt::AlignLeft));

    // These values differ from the defaults checked above, so what is kept below cannot be
    // mistaken for a default: 11 pixels, not 14.
    TitleParameters styled;
    styled.alignment = Qt::AlignRight;
    styled.color = kRed;
    styled.font = systemFont(11);
    button.setTitle("Styled", styled);
    // Empty parameters keep the current title's attributes.
    button.setTitle("Kept", TitleParameters{});
    QCOMPARE(button.attributedTitle().text, QString("Kept"));
    QCOMPARE(button.attributedTitle().font.pixelSize(), 11);
    QCOMPARE(button.attributedTitle().color, kRed);
    QCOMPARE(button.attributedTitle().alignment, Qt::Alignment(Qt::AlignRight));

    // The plain title takes the normal colour; "&" stays text, not a shortcut.
    button.setNormalColor(kBlue);
    button.setTitle("Save & Go");
    QCOMPARE(button.attributedTitle().color, kBlue);
    QCOMPARE(button.title(), QString("Save & Go"));
    QVERIFY(button.shortcut().isEmpty());
}

// The title is fitted when it, its font or the button's width changes, not on each redraw: after
// every change the title as shown, the tooltip and the size hint are those of a fit made afresh.
void RBButtonTest::titleFittedAgainOnEveryChange() {
    using quorvane::ui::fitOneLine;
    using quorvane::ui::systemFont;

    const QString longTitle =
        QStringLiteral("A new version is ready, download it now ").repeated(3);
    QWidget view;
    view.resize(2000, 100);
    auto* button = new RBButton(&view);
    // Compares the button with a fit computed on the spot for the width less 4 pixels, 116 of 120.
    // Both sides could share a wrong fit, so cut states separately whether an ellipsis (U+2026)
    // and a tooltip must be there. A failed QCOMPARE leaves the lambda, not the test.
    const auto check = [button](bool cut) {
        const QFontMetrics metrics(button->attributedTitle().font);
        const auto fresh = fitOneLine(button->title(), metrics, button->width() - 4);
        QCOMPARE(button->shownTitle(), fresh.shown);
        QCOMPARE(button->toolTip(), fresh.toolTip);
        // Wide enough for the whole title, whatever the button's width now.
        QCOMPARE(button->sizeHint().width(), metrics.horizontalAdvance(fresh.line) + 16);
        QCOMPARE(button->shownTitle().endsWith(QChar(0x2026)), cut);
        QCOMPARE(button->toolTip().isEmpty(), !cut);
    };
    button->resize(120, 30);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    button->setTitle(longTitle);
    check(true);
    button->resize(1900, 30);
    check(false);
    // Text and width stay as they were; the 40 pixel font alone makes the title too long again.
    button->setAttributedTitle({longTitle, systemFont(40), Qt::black, Qt::AlignLeft});
    check(true);
    button->setTitle(QStringLiteral("Go"));
    check(false);
    button->setTitle(longTitle, TitleParameters{});
    check(false);
    // Resized while hidden: the resize event waits for the button to be shown, the title as it
    // will be drawn does not.
    button->hide();
    button->resize(120, 30);
    QCOMPARE(button->shownTitle(),
             fitOneLine(longTitle, QFontMetrics(button->attributedTitle().font), 116).shown);
    QVERIFY(button->shownTitle().endsWith(QChar(0x2026)));
    button->show();
    check(true);
}

void RBButtonTest::packageButtonLabels_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("small") << QSize(120, 70);
    QTest::newRow("wide") << QSize(300, 90);
}

// The price label keeps to the bottom right corner: its rectangle starts at (49, 41) in a button
// of 120 by 70 and at (229, 61) in one of 300 by 90.
void RBButtonTest::packageButtonLabels() {
    QFETCH(QSize, size);
    YLPackageButton button;
    button.resize(size);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QLabel* des = button.findChild<QLabel*>("desLabel");
    QLabel* price = button.findChild<QLabel*>("priceLabel");
    QVERIFY(des && price);
    QCOMPARE(des, button.desLabel());
    QCOMPARE(price->geometry(), QRect(size.width() - 8 - 63, size.height() - 7 - 22, 63, 22));
    QCOMPARE(des->geometry(), QRect(10, 11, size.width() - 10, 25));
    QCOMPARE(des->font().pixelSize(), 18);
    QVERIFY(des->font().bold());
    QCOMPARE(price->font().pixelSize(), 16);
    QCOMPARE(price->palette().color(QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(des->palette().color(QPalette::WindowText), QColor(Qt::white));

    // Drawn white on the button's own background.
    button.setBackgroundNormalColor(kBlue);
    button.updateButtonApperaceWithState(0);
    des->setText("MMMM");
    const QImage image = button.grab().toImage();
    // Counts pure white in the label's rows 11 to 35 and first 50 columns. Blended glyph edges are
    // left out, and the button has no title that could add to the count.
    int white = 0;
    for (int y = 11; y < 36; ++y) {
        for (int x = 10; x < 60; ++x)
            white += QColor(image.pixel(x, y)) == QColor(Qt::white);
    }
    QVERIFY(white > 20);
    QVERIFY(button.title().isEmpty());

    // The labels leave clicks to the button.
    QCOMPARE(button.childAt(price->geometry().center()), nullptr);
    // childAt() skips widgets that are transparent for mouse events, so null means that a press on
    // the label's centre goes to the button.
    QCOMPARE(button.childAt(des->geometry().center()), nullptr);
}

QTEST_MAIN(RBButtonTest)
#include "ui_rbbutton_test.moc"
