// The text and password fields: the clipboard key equivalents and the centred text frame.
#include <QApplication>
#include <QClipboard>
#include <QWidget>
#include <QtTest>

#include "control_factory.h"
#include "qv_secure_text_field.h"
#include "qv_text_field.h"
#include "qv_window.h"
#include "vcenter_text_frame.h"

using quorvane::ui::adjustedFrameToVerticallyCenterText;
using quorvane::ui::ControlFactory;
using quorvane::ui::QVWindow;

// Qt Test calls each private slot as a test, except init(), which it runs before each test or data
// row, and the _data slot, which supplies the rows.
class TextFieldTest : public QObject {
    Q_OBJECT
 private slots:
    void init();
    void textFieldUsesTheClipboard();
    void shiftCtrlVIsNotPaste();
    void secureFieldPastesButDoesNotCopy();
    void keysWinOverWindowShortcuts();
    void centredTextFrame_data();
    void centredTextFrame();
    void windowIsWhiteAndReportsClosing();

 private:
    // Replacing it in init() destroys the previous test's window together with its child widgets,
    // so the raw field pointers in the tests are not deleted by hand.
    std::unique_ptr<QVWindow> window_;
};

void TextFieldTest::init() {
    window_ = std::make_unique<QVWindow>();
    window_->resize(400, 200);
    // The clipboard is shared by the whole application and some tests overwrite it, so it is reset
    // each time; later checks compare against exactly this text.
    QApplication::clipboard()->setText("on the clipboard");
}

void TextFieldTest::textFieldUsesTheClipboard() {
    auto* field = ControlFactory::createTextField("hello world", window_.get());
    field->setObjectName("name");
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    field->setFocus();
    // Looking the field up by name and as a QLineEdit shows that it sits in the window's object
    // tree and can be driven through the base class.
    auto* found = window_->findChild<QLineEdit*>("name");
    QVERIFY(found);

    QTest::keyClick(found, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(found->selectedText(), QString("hello world"));
    QTest::keyClick(found, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("hello world"));

    // Characters 0 to 4 are "hello", so the cut leaves " world" with its leading space.
    found->setSelection(0, 5);
    QTest::keyClick(found, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("hello"));
    QCOMPARE(found->text(), QString(" world"));

    // The cursor is put at the end explicitly, so the paste appends the "hello" that the cut left
    // on the clipboard.
    found->setCursorPosition(found->text().size());
    QTest::keyClick(found, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(found->text(), QString(" worldhello"));
}

void TextFieldTest::shiftCtrlVIsNotPaste() {
    auto* field = ControlFactory::createTextField("abc", window_.get());
    // The clipboard holds other text than the field, so an accidental paste would show as a change
    // of "abc".
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(field->text(), QString("abc"));
}

void TextFieldTest::secureFieldPastesButDoesNotCopy() {
    auto* field = ControlFactory::createPwdTextField("secret", window_.get());
    field->setObjectName("password");
    auto* found = window_->findChild<QLineEdit*>("password");
    QVERIFY(found);

    QTest::keyClick(found, Qt::Key_A, Qt::ControlModifier);
    // The selection made just before matters: a copy with nothing selected would leave the
    // clipboard alone in an ordinary field too.
    QTest::keyClick(found, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("on the clipboard"));
    // Selects again without relying on the Ctrl+A key, so the cut is tried on a real selection.
    found->selectAll();
    QTest::keyClick(found, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("on the clipboard"));

    found->setText("pw:");
    found->setCursorPosition(3);
    QTest::keyClick(found, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(found->text(), QString("pw:on the clipboard"));
}

void TextFieldTest::keysWinOverWindowShortcuts() {
    // A window-wide Ctrl+V shortcut does not take the key from the field being edited.
    auto* field = ControlFactory::createTextField("", window_.get());
    int shortcutFired = 0;
    auto* action = new QAction(window_.get());
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    // A parent alone does not make the shortcut work; the action must be added to a widget.
    window_->addAction(action);
    connect(action, &QAction::triggered, this, [&shortcutFired] { ++shortcutFired; });
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // Window shortcuts match only in the active window, so without this a count of 0 could mean
    // nothing.
    window_->activateWindow();
    field->setFocus();

    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(field->text(), QString("on the clipboard"));
    QCOMPARE(shortcutFired, 0);

    // Outside the field the shortcut works as usual.
    window_->setFocus();
    // The count going from 0 to 1 proves that the action was able to fire all along.
    QTest::keyClick(window_.get(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(shortcutFired, 1);
}

void TextFieldTest::centredTextFrame_data() {
    QTest::addColumn<qreal>("height");
    QTest::addColumn<qreal>("textHeight");
    QTest::addColumn<qreal>("inset");

    // The inset is a quarter of the spare height: (40 - 16) / 4 = 6, which leaves a text frame 28
    // high, not 16.
    QTest::newRow("tall field") << 40.0 << 16.0 << 6.0;
    QTest::newRow("exactly the text") << 16.0 << 16.0 << 0.0;
    // A negative inset enlarges the frame: (12 - 16) / 4 = -1 moves the top from 10 to 9 and makes
    // the height 14.
    QTest::newRow("lower than the text") << 12.0 << 16.0 << -1.0;
}

void TextFieldTest::centredTextFrame() {
    QFETCH(qreal, height);
    QFETCH(qreal, textHeight);
    QFETCH(qreal, inset);
    // Left and top are not zero, so a result that drops the frame's origin fails.
    const QRectF frame(3, 10, 240, height);
    const QRectF text = adjustedFrameToVerticallyCenterText(frame, textHeight);
    QCOMPARE(text.left(), frame.left());
    QCOMPARE(text.width(), frame.width());
    QCOMPARE(text.top(), frame.top() + inset);
    // The same inset comes off top and bottom, which keeps the centre of the text frame on the
    // centre of the field.
    QCOMPARE(text.height(), height - 2 * inset);
}

void TextFieldTest::windowIsWhiteAndReportsClosing() {
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    const QImage image = window_->grab().toImage();
    QCOMPARE(QColor(image.pixel(10, 10)), QColor(Qt::white));

    // Closing tells the owner, which decides what closing means.
    QSignalSpy closing(window_.get(), &QVWindow::windowWillClose);
    // The spy records only what is emitted after its creation, so it comes first; the count is
    // read without a wait, so the signal has to arrive during close().
    window_->close();
    QCOMPARE(closing.count(), 1);
}

QTEST_MAIN(TextFieldTest)
#include "ui_textfield_test.moc"
