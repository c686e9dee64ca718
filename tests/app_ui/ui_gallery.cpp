// Renders every control of the window in each of its looks to PNG files, for review:
//   ui_gallery <output directory>
// Run it on the offscreen platform (QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <vector>

#include "common/manual_scheduler.h"
#include "control_factory.h"
#include "hn_count_down_button.h"
#include "image_resources.h"
#include "localizable.h"
#include "qv_secure_text_field.h"
#include "qv_text_field.h"
#include "qv_window.h"
#include "rb_button.h"
#include "tips_line.h"
#include "ui_fonts.h"
#include "yl_package_button.h"

using namespace quorvane::ui;
using quorvane::ManualScheduler;
using namespace std::chrono_literals;

namespace {

// Each picture function builds its controls, places them in a Sheet or a window, and passes that
// widget to save(), which grabs it into a PNG and prints the path. main() runs the picture
// functions in turn and folds their results into the exit code. Texts are looked up through
// Localizable while a control is being built, so the language has to be set before a picture
// function is called. Controls that depend on time get a ManualScheduler local to the function,
// which steps it by hand before the picture is taken.
const QColor kBlue(0x00, 0x7B, 0xFF);
const QColor kOrange(0xFF, 0x9A, 0x00);
constexpr int kCaptionWidth = 150;
constexpr int kCellWidth = 180;
constexpr int kRowHeight = 48;

// A white sheet of captioned rows; every cell holds one real control.
class Sheet : public QWidget {
 public:
    // Lays out the headings and fixes the width for good; addRow() changes just the height. Column
    // i starts at 150 + i * 180, so the third heading sits at x = 510 and a sheet of four columns
    // is 870 px wide.
    explicit Sheet(const QStringList& columns) {
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, Qt::white);
        setPalette(palette);
        for (int i = 0; i < columns.size(); ++i) {
            caption(columns[i], kCaptionWidth + i * kCellWidth, 4, true);
        }
        columns_ = static_cast<int>(columns.size());
        // The headings end at y = 20, so a height of 24 clears them. addRow() takes this height as
        // the top of the first row.
        resize(kCaptionWidth + columns_ * kCellWidth, 24);
    }

    // Adds a row; each control is placed at its own size in its cell.
    void addRow(const QString& title, const std::vector<QWidget*>& controls) {
        // The current height doubles as the cursor: a new row starts where the sheet ends so far.
        // Rows therefore appear in the order of the addRow() calls.
        const int top = height();
        // A row is at least 48 px high and leaves 12 px around its tallest control. A 24 px button
        // keeps the row at 48, while a 70 px offer button stretches it to 82.
        int rowHeight = kRowHeight;
        for (QWidget* control : controls)
            rowHeight = std::max(rowHeight, control->height() + 12);
        // The caption is 16 px high, so taking off 8 centres it on the row.
        caption(title, 8, top + rowHeight / 2 - 8, false);
        for (size_t i = 0; i < controls.size(); ++i) {
            QWidget* control = controls[i];
            if (!control)
                continue;
            // The sheet becomes the owner here and deletes the control with itself, which is why
            // callers may pass plain new objects. Reparenting also puts a widget back at (0, 0),
            // so the move has to come after it.
            control->setParent(this);
            control->move(kCaptionWidth + static_cast<int>(i) * kCellWidth + 8,
                          top + (rowHeight - control->height()) / 2);
        }
        resize(width(), top + rowHeight);
    }

 private:
    void caption(const QString& text, int x, int y, bool heading) {
        auto* label = new QLabel(text, this);
        label->setFont(heading ? boldSystemFont(11) : systemFont(11));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor(0x55, 0x55, 0x55));
        label->setPalette(palette);
        // A heading may fill its whole cell. A row title starts at x = 8 and is 138 px wide, so it
        // ends at 146, before the first control at 158.
        label->setGeometry(x, y, heading ? kCellWidth : kCaptionWidth - 12, 16);
    }

    int columns_ = 0;
};

// Grabs the widget without its having been shown. The image format follows from the .png suffix,
// and the directory must exist already, which main() sees to. A failed write is reported on stderr
// and answered with false, so the caller can go on with the other pictures.
bool save(QWidget& widget, const QString& directory, const QString& name) {
    const QString path = QDir(directory).filePath(name + ".png");
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Hands back the same button, so creating and sizing it fit in one expression inside a
// ButtonMaker.
RBButton* sized(RBButton* button, int width, int height) {
    button->resize(width, height);
    return button;
}

// Puts a button into a look by number, with no mouse event needed. Both calls must get the same
// state, so that the stored state and the drawn one agree.
RBButton* inState(RBButton* button, unsigned state) {
    button->setButtonState(state);
    button->updateButtonApperaceWithState(state);
    return button;
}

using ButtonMaker = std::function<RBButton*()>;

// Takes a maker and not a finished button, because a widget can sit in just one cell and four are
// needed. States 0 to 3 come out in the order of the headings in buttonLooks(): normal, hover,
// highlight, selected. The new buttons have no parent until addRow() adopts them.
std::vector<QWidget*> allLooks(const ButtonMaker& make) {
    std::vector<QWidget*> cells;
    for (unsigned state = 0; state < 4; ++state)
        cells.push_back(inState(make(), state));
    return cells;
}

bool buttonLooks(const QString& directory) {
    // The order of these headings has to match the state numbers 0 to 3 that allLooks() counts
    // through.
    Sheet sheet({"normal", "hover", "highlight", "selected"});
    sheet.addRow("action button", allLooks([] {
                     return sized(ControlFactory::createActionButton(Localizable::text("login")),
                                  160, 25);
                 }));
    sheet.addRow("small button, orange", allLooks([] {
                     return sized(
                         ControlFactory::createSmallButton(Localizable::text("loginout"), kOrange),
                         160, 24);
                 }));
    sheet.addRow("blue small button", allLooks([] {
                     return sized(
                         ControlFactory::createBlueSmallButton(Localizable::text("fotgot_pwd")),
                         110, 24);
                 }));
    sheet.addRow("green small button", allLooks([] {
                     return sized(
                         ControlFactory::createGreenSmallButton(Localizable::text("open_account")),
                         110, 24);
                 }));
    sheet.addRow("bordered, selectable", allLooks([] {
                     // Built by hand and not by the factory, to show a button whose colours,
                     // corners and borders differ from state to state. No border width or colour
                     // is set for the selected state, so that column shows what the button does by
                     // itself.
                     auto* button = sized(new RBButton, 160, 32);
                     button->setTitle(
                         "Option", TitleParameters{Qt::AlignHCenter, std::nullopt, systemFont(12)});
                     button->setCanSelected(true);
                     button->setHasBorder(true);
                     button->setNormalColor(kBlue);
                     button->setSelectedColor(Qt::white);
                     button->setBackgroundHoverColor(QColor(0xEE, 0xF5, 0xFF));
                     button->setBackgroundHighlightColor(QColor(0xCC, 0xE5, 0xFF));
                     button->setBackgroundSelectedColor(kBlue);
                     button->setCornerNormalRadius(6);
                     button->setCornerHoverRadius(6);
                     button->setCornerHighlightRadius(6);
                     button->setCornerSelectedRadius(6);
                     button->setBorderNormalWidth(1);
                     button->setBorderHoverWidth(1);
                     // Twice the width of the normal and hover borders, so the highlight column
                     // can be told apart by its outline as well as its fill.
                     button->setBorderHighlightWidth(2);
                     button->setBorderNormalColor(kBlue);
                     button->setBorderHoverColor(kBlue);
                     button->setBorderHighlightColor(kBlue);
                     return button;
                 }));
    sheet.addRow("update button", allLooks([] {
                     auto* button = sized(new RBButton, 120, 14);
                     button->setNormalColor(kBlue);
                     button->setBackgroundNormalColor(Qt::white);
                     button->setBackgroundHoverColor(QColor(0xEE, 0xEE, 0xEE));
                     // The title joins two localized pieces with two version numbers, the newer
                     // one first. The main screen test expects the same form from the real version
                     // button.
                     button->setTitle(Localizable::text("version_tips_1") + "1.2.0, " +
                                          Localizable::text("version_tips_2") + "1.1.3",
                                      TitleParameters{Qt::AlignHCenter, kBlue, systemFont(10)});
                     return button;
                 }));
    return save(sheet, directory, "buttons_looks");
}

// The connect button in the colours the status display gives it.
RBButton* connectButton(const QString& key, bool orange, bool enabled) {
    auto* button = sized(ControlFactory::createActionButton(Localizable::text(key)), 160, 32);
    // The factory has already given the button this text; it is set again to bring in the white
    // bold 14 font.
    ControlFactory::setTitleButton(
        button, Localizable::text(key),
        TitleParameters{Qt::AlignHCenter, QColor(Qt::white), boldSystemFont(14)});
    button->setBackgroundNormalColor(orange ? kOrange : kBlue);
    button->setBackgroundHoverColor(orange ? QColor(0xE7, 0x8A, 0x00) : QColor(0x00, 0x6A, 0xE8));
    // Applies the normal look once the background colours above are in place, since the factory
    // made the button before they were known.
    button->updateButtonApperaceWithState(0);
    if (orange)
        button->setLayerBackgroundColor(QColor(0xF2, 0x9E, 0x2A));
    // The caller passes false for connecting and reconnecting, so those two cells show the
    // disabled look.
    button->setEnabled(enabled);
    return button;
}

// The file name is a parameter because main() draws this sheet once per language; with a fixed
// name the second picture would overwrite the first.
bool connectButtons(const QString& directory, const QString& name) {
    Sheet sheet({"disconnected", "connected", "connecting", "reconnecting"});
    sheet.addRow("connect button", {connectButton("connect", false, true),
                                    connectButton("helper_disconnect", true, true),
                                    connectButton("helper_connecting", true, false),
                                    connectButton("helper_reconnecting", true, false)});
    return save(sheet, directory, name);
}

// With makers set, the button's title and colours during and after a count come from the two
// callbacks below. Without them the picture shows what the button does on its own.
HNCountDownButton* sendCodeButton(ManualScheduler& scheduler, bool makers) {
    auto* button = new HNCountDownButton(scheduler);
    button->resize(90, 24);
    button->setTitle(Localizable::text("send_code"),
                     TitleParameters{Qt::AlignHCenter, QColor(Qt::black), systemFont(12)});
    button->setBackgroundNormalColor(QColor(0xCC, 0xE5, 0xFF));
    button->setBackgroundHoverColor(QColor(0xC5, 0xC5, 0xC5));
    button->updateButtonApperaceWithState(0);
    if (makers) {
        // Runs during the count: it greys the button and returns the title to show. The number is
        // padded to two digits, so 60 gives "60s" and 5 gives "05s", followed by the localized
        // text. Two is a minimum width, so a count of 100 would keep its three digits.
        button->countDownChanging([](HNCountDownButton* b, qulonglong count) {
            b->setBackgroundNormalColor(QColor(0xEF, 0xEF, 0xEF));
            b->setBackgroundHoverColor(QColor(0xC5, 0xC5, 0xC5));
            return QString("%1s%2")
                .arg(count, 2, 10, QLatin1Char('0'))
                .arg(Localizable::text("retry_after"));
        });
        // Puts back the colours and the title that the button was created with, so an ended count
        // looks like the idle button.
        button->countDownFinished([](HNCountDownButton* b, qulonglong) {
            b->setBackgroundNormalColor(QColor(0xCC, 0xE5, 0xFF));
            b->setBackgroundHoverColor(QColor(0xC5, 0xC5, 0xC5));
            return Localizable::text("send_code");
        });
    }
    return button;
}

bool countDowns(const QString& directory) {
    // Declared before the sheet and so destroyed after it. The buttons hold on to this scheduler
    // and die with the sheet, so the order of the two declarations matters.
    ManualScheduler scheduler;
    Sheet sheet({"idle", "counting (60 s)", "last second", "ended"});
    std::vector<HNCountDownButton*> screen;
    std::vector<HNCountDownButton*> bare;
    // The index is the column: 0 stays idle, 1 counts from 60, 2 shows the last second and 3 the
    // end. Both rows go through the same steps, so they differ just by the title makers.
    for (int i = 0; i < 4; ++i) {
        screen.push_back(sendCodeButton(scheduler, true));
        bare.push_back(sendCodeButton(scheduler, false));
    }
    for (int i = 1; i < 4; ++i) {
        screen[i]->startCountDownWithSecond(60);
        bare[i]->startCountDownWithSecond(60);
    }
    scheduler.runDue();
    // Columns 2 and 3 are stopped and started afresh with short counts, 0 for column 2 and 1 for
    // column 3, so they start over from a running count.
    for (int i = 2; i < 4; ++i) {
        screen[i]->stopCountDown();
        bare[i]->stopCountDown();
        screen[i]->startCountDownWithSecond(i == 2 ? 0 : 1);
        bare[i]->startCountDownWithSecond(i == 2 ? 0 : 1);
    }
    scheduler.runDue();
    // Two seconds is longer than the one-second count of column 3, which takes it past its end.
    scheduler.advance(2s);
    // Column 2 is started with 0 once more because the advance above moved its earlier count on as
    // well. After this just the work already due is run and no time passes, so the picture catches
    // that moment.
    screen[2]->startCountDownWithSecond(0);
    bare[2]->startCountDownWithSecond(0);
    scheduler.runDue();
    // The iterator pair makes a new vector and converts each pointer to QWidget*. A vector of
    // HNCountDownButton* would not convert by itself.
    sheet.addRow("send-code button", {screen.begin(), screen.end()});
    sheet.addRow("without title makers", {bare.begin(), bare.end()});
    return save(sheet, directory, "count_down");
}

YLPackageButton* offer(const QString& description, const QString& price, const QColor& color) {
    auto* button = new YLPackageButton;
    button->resize(170, 70);
    button->setBackgroundNormalColor(color);
    // darker(110) divides the brightness by 1.1, so a full 255 drops to about 232 and the hover
    // cell is a slightly deeper shade of the same colour.
    button->setBackgroundHoverColor(color.darker(110));
    button->updateButtonApperaceWithState(0);
    button->desLabel()->setText(description);
    button->priceLabel()->setText(price);
    return button;
}

bool offerButtons(const QString& directory) {
    Sheet sheet({"normal", "hover"});
    auto* hovered = offer("12 months", "¥99", kOrange);
    // State 1 is the hover look, with the same numbering as in allLooks(). The returned pointer is
    // not needed, since the button is changed in place.
    inState(hovered, 1);
    sheet.addRow("offer button", {offer("1 month", "¥12", kBlue), hovered});
    return save(sheet, directory, "offer_button");
}

bool fieldsAndLabels(const QString& directory) {
    ManualScheduler scheduler;
    // Three columns give a width of 690 px, enough for the rows of three fields below.
    Sheet sheet({"", "", ""});
    auto sizedField = [](QLineEdit* field) {
        field->resize(160, 24);
        return field;
    };
    auto* readOnly = ControlFactory::createTextField("alice@example");
    readOnly->setReadOnly(true);
    readOnly->setEnabled(false);
    sheet.addRow("text fields",
                 {sizedField(ControlFactory::createTextField("alice@example")),
                  sizedField(ControlFactory::createTextField("")), sizedField(readOnly)});
    // Sized by hand, because sizedField() would force it to 24 px and the point here is how the
    // text sits in a 30 px field.
    auto* tall = ControlFactory::createTextField("30 px high, centred");
    tall->resize(160, 30);
    sheet.addRow("password field, tall",
                 {sizedField(ControlFactory::createPwdTextField("secret")),
                  sizedField(ControlFactory::createPwdTextField("")), tall});
    auto* title = ControlFactory::createTitleLabel(Localizable::text("username"));
    title->resize(80, 14);
    // The tips line needs a parent widget to put its label in, so a plain host fills the cell and
    // goes to the sheet in its place.
    auto* tipsHost = new QWidget;
    tipsHost->resize(170, 17);
    // Lives until the function returns, so the tip is still up when save() grabs the sheet. Being
    // declared after the sheet, it is destroyed before the host that carries its label.
    TipsLine tips(scheduler, tipsHost);
    tips.tipsLable()->setGeometry(0, 0, 170, 17);
    tips.showTips(Localizable::text("login_tips"));
    sheet.addRow("title label, tips line", {title, tipsHost});
    return save(sheet, directory, "fields_labels");
}

bool images(const QString& directory) {
    Sheet sheet({"22 px", "44 px", ""});
    auto imageLabel = [](const QString& name, QSize size) {
        auto* label = new QLabel;
        // The pixmap is asked for at the size of the label, so the 44 px cell shows what the
        // resource gives for 44 px and not a stretched 22 px picture.
        label->setPixmap(ImageResources::pixmap(name, size));
        label->resize(size);
        return label;
    };
    sheet.addRow("yelto_on", {imageLabel("yelto_on", {22, 22}), imageLabel("yelto_on", {44, 44})});
    sheet.addRow("yelto_off",
                 {imageLabel("yelto_off", {22, 22}), imageLabel("yelto_off", {44, 44})});
    auto* dark = new QWidget;
    // A child widget does not paint its own background unless told to; without this the icons
    // would stand on the white sheet.
    dark->setAutoFillBackground(true);
    QPalette palette = dark->palette();
    palette.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    dark->setPalette(palette);
    dark->resize(80, 30);
    // Reparenting leaves this icon at (0, 0), where it covers x = 0 to 22. The second one is moved
    // to x = 40 so the two do not overlap.
    imageLabel("yelto_on", {22, 22})->setParent(dark);
    auto* off = imageLabel("yelto_off", {22, 22});
    off->setParent(dark);
    off->move(40, 0);
    sheet.addRow("on a dark panel", {dark});
    // At 220 px this label is wider than a 180 px cell. It is alone in its row, so it runs into
    // the empty cell beside it without covering anything.
    sheet.addRow("icon_logo_bg_h", {imageLabel("icon_logo_bg_h", {220, 24})});
    return save(sheet, directory, "images");
}

// The controls together, roughly as the sign-in screen will place them.
bool window(const QString& directory, const QString& name) {
    ManualScheduler scheduler;
    QVWindow window;
    window.resize(472, 420);
    auto* logo = new QLabel(&window);
    logo->setPixmap(ImageResources::pixmap("icon_logo_bg_h", {220, 24}));
    logo->setGeometry(20, 16, 220, 24);
    // Declared after the window and so destroyed before it, while the window's child widgets still
    // exist.
    TipsLine tips(scheduler, &window);
    tips.tipsLable()->setGeometry(0, 60, 472, 17);
    tips.showTips(Localizable::text("helper_tips_connect"));

    auto* screen = new QWidget(&window);
    // Starts at y = 77, right below the tips line, which covers 60 to 77. The coordinates that
    // follow are relative to this widget.
    screen->setGeometry(0, 77, 472, 300);
    ControlFactory::createTitleLabel(Localizable::text("username"), screen)
        ->setGeometry(116, 0, 80, 14);
    // Left edge 116 and width 240 leave 116 px on the right of the 472 px window, so the column is
    // centred. The two 110 px buttons below share that width with a gap of 20: 116 to 226 and 246
    // to 356.
    ControlFactory::createTextField("alice", screen)->setGeometry(116, 15, 240, 24);
    ControlFactory::createTitleLabel(Localizable::text("login_pwd"), screen)
        ->setGeometry(116, 43, 80, 14);
    ControlFactory::createPwdTextField("secret", screen)->setGeometry(116, 58, 240, 24);
    ControlFactory::createActionButton(Localizable::text("login"), screen)
        ->setGeometry(116, 92, 240, 25);
    ControlFactory::createGreenSmallButton(Localizable::text("open_account"), screen)
        ->setGeometry(116, 127, 110, 24);
    ControlFactory::createBlueSmallButton(Localizable::text("fotgot_pwd"), screen)
        ->setGeometry(246, 127, 110, 24);
    auto* send = sendCodeButton(scheduler, true);
    send->setParent(screen);
    // Has to follow setParent(), which resets the position. 266 + 90 = 356 lines the button up
    // with the right edge of the fields.
    send->setGeometry(266, 170, 90, 24);
    send->startCountDownWithSecond(60);
    // Runs the work that is due after the start, before the window is grabbed.
    scheduler.runDue();

    auto* footer = new QLabel(Localizable::text("copyright"), &window);
    footer->setFont(systemFont(10));
    footer->setGeometry(20, 420 - 9 - 14, 150, 14);
    auto* version = new QLabel("v1.1.3", &window);
    version->setFont(systemFont(10));
    version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette grey = version->palette();
    grey.setColor(QPalette::WindowText, QColor::fromRgbF(0.6f, 0.6f, 0.6f));
    version->setPalette(grey);
    // Starts at 292 and ends at 452, leaving 20 px on the right to mirror the footer's left
    // margin. The text is right-aligned, so a longer version would grow to the left.
    version->setGeometry(472 - 20 - 160, 420 - 9 - 14, 160, 14);
    return save(window, directory, name);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Read after QApplication has taken out the options it knows, such as -platform, so what
    // remains is the program name and the directory.
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: ui_gallery <output directory>\n");
        // A wrong call exits with 2, while a folder or picture that could not be written exits
        // with 1, so a script can tell them apart.
        return 2;
    }
    const QString directory = arguments.at(1);
    // Creates missing parent folders too and succeeds when the directory is already there, so a
    // second run writes over the earlier pictures.
    if (!QDir().mkpath(directory)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(directory));
        return 1;
    }

    bool ok = true;
    Localizable::setLanguage(Localizable::Language::English);
    // &= evaluates its right side even when ok is already false, so one failed picture does not
    // keep the later ones from being drawn. && would skip them.
    ok &= buttonLooks(directory);
    ok &= connectButtons(directory, "connect_button_en");
    ok &= countDowns(directory);
    ok &= offerButtons(directory);
    ok &= fieldsAndLabels(directory);
    ok &= images(directory);
    ok &= window(directory, "window_en");
    // From here on new controls get Chinese texts. Just the window and the connect buttons are
    // drawn again, under names ending in _zh so that they stand beside the English ones.
    Localizable::setLanguage(Localizable::Language::SimplifiedChinese);
    ok &= window(directory, "window_zh");
    ok &= connectButtons(directory, "connect_button_zh");
    return ok ? 0 : 1;
}
