// Texts from outside (service messages, account information, user names, the service's version)
// are plain text in every control that shows them and in its tooltip: one line, never markup, no
// resource loaded, and a tooltip cut to a bounded length that fits on the screen.
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QtTest>

#include "app_ui_fixture.h"
#include "eliding_label.h"
#include "localizable.h"
#include "login_types.h"
#include "outside_text.h"
#include "rb_button.h"
#include "tooltip_lines.h"
#include "tooltip_probe.h"
#include "user_name_mask.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::testing;

namespace {

constexpr QChar kEllipsis(0x2026);

// Pads every text well past the width of any control, so that each one is cut and has a tooltip.
const QString kFiller = QStringLiteral(" and then some more words").repeated(12);

// Characters that would start a new line or turn the text after them around.
bool breaksALine(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029 ||
           (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

// The whole of an outside text as its tooltip must read: cut after 1000 characters.
QString asCut(const QString& text) {
    return text.size() > kOutsideTextLimit ? text.left(kOutsideTextLimit) + kEllipsis : text;
}

struct Shown {
    QString name;
    QString text;  // what the control draws
    QString toolTip;
    QWidget* widget = nullptr;
    QString expected;  // the whole text as it must read, breaks as spaces
};

void checkShown(const Shown& s) {
    const QByteArray where = s.name.toUtf8();
    // One line, the text itself (not its markup), cut at its end.
    QVERIFY2(std::none_of(s.text.begin(), s.text.end(), breaksALine), where);
    QVERIFY2(s.text.endsWith(kEllipsis), where);
    QVERIFY2(s.expected.startsWith(s.text.chopped(1)), where + ": " + s.text.toUtf8());

    QVERIFY2(!s.toolTip.isEmpty(), where);
    const ToolTipSeen tip = seeToolTip(s.toolTip);
    QVERIFY2(tip.resources.isEmpty(), where + ": " + tip.resources.value(0).toString().toUtf8());
    QCOMPARE(tip.plainText, asCut(s.expected));

    const QSize size = shownToolTipSize(s.toolTip, s.widget);
    const QSize screen = s.widget->screen()->geometry().size();
    QVERIFY2(size.isValid() && size.width() <= screen.width() && size.height() <= screen.height(),
             where + QByteArray(": tooltip ") + QByteArray::number(size.width()) + "x" +
                 QByteArray::number(size.height()));
}

}  // namespace

class OutsideTextTest : public QObject {
    Q_OBJECT
 private slots:
    void init() { Localizable::setLanguage(Localizable::Language::English); }
    void everyControlShowsPlainText_data();
    void everyControlShowsPlainText();
    void everyLabelOfTheWindowIsPlainText();
    void fitOneLine_data();
    void fitOneLine();
    void cutKeepsCharactersWhole_data();
    void cutKeepsCharactersWhole();
    void toolTipBreaksOnlyBetweenClusters_data();
    void toolTipBreaksOnlyBetweenClusters();
    void toolTipLinesKeepWithinTheWrapWidth_data();
    void toolTipLinesKeepWithinTheWrapWidth();
    void linesCutFromARunWithoutBreaks_data();
    void linesCutFromARunWithoutBreaks();
    void elidedIsJudgedFromTheText_data();
    void elidedIsJudgedFromTheText();
};

void OutsideTextTest::everyControlShowsPlainText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("asShown");  // the text with its breaks as spaces

    static QTemporaryDir dir;
    const QString image = dir.path() + QStringLiteral("/planted.png");
    if (!QFile::exists(image)) {
        QImage red(64, 64, QImage::Format_RGB32);
        red.fill(Qt::red);
        red.save(image);
    }
    const QString img = QStringLiteral("<img src=\"file://%1\" width=600 height=900>").arg(image);
    QString table = QStringLiteral("<table border=1>");
    for (int row = 0; row < 5000; ++row)
        table += QStringLiteral("<tr><td>row %1</td></tr>").arg(row);
    table += QStringLiteral("</table>");
    const QString words = QStringLiteral("lorem ipsum dolor ").repeated(6000).left(100 * 1024);
    const QString run = QStringLiteral("W").repeated(100 * 1024);
    QString controls;
    for (const char16_t c :
         {u'a', char16_t(0x01), u'b', u'\t', u'c', char16_t(0x7F), u'd', char16_t(0x85), u'e',
          char16_t(0x202E), u'f', char16_t(0x2067), u'g', char16_t(0x1B), u'h'})
        controls += QChar(c);
    const QString breaks = QStringLiteral("first\nsecond\r\nthird\u2028fourth\u2029fifth");
    const QString ordinary = QStringLiteral("Tom & Jerry <tom@corp.test> say \"5 > 3\" & 'a<b'");

    QTest::newRow("markup") << "<b>bold</b> <font color=red>red</font> "
                               "<a href=\"https://evil.test\">link</a>"
                            << "<b>bold</b> <font color=red>red</font> "
                               "<a href=\"https://evil.test\">link</a>";
    QTest::newRow("local image") << img << img;
    QTest::newRow("5000-row table") << table << table;
    QTest::newRow("100 KB of words") << words << words;
    QTest::newRow("100 KB without a break") << run << run;
    QTest::newRow("control characters") << controls << QStringLiteral("a b c d e f g h");
    QTest::newRow("line breaks") << breaks << QStringLiteral("first second  third fourth fifth");
    QTest::newRow("ordinary text") << ordinary << ordinary;
    // Runs that never end a grapheme cluster, so that nothing between clusters could wrap them.
    const QString joined = QStringLiteral("\U0001F468\u200D").repeated(150);
    const QString conjunct = QStringLiteral("\u0915\u094D").repeated(200);
    const QString jamo = QStringLiteral("\u1100").repeated(400);
    QTest::newRow("150 emoji joined by ZWJ") << joined << joined;
    QTest::newRow("200 consonants joined by viramas") << conjunct << conjunct;
    QTest::newRow("400 leading jamo") << jamo << jamo;
    // One cluster of a consonant and 900 spacing vowel signs: marks that take width.
    const QString spacingMarks = QStringLiteral("\u0915") + QStringLiteral("\u093E").repeated(900);
    QTest::newRow("a consonant with 900 spacing vowel signs") << spacingMarks << spacingMarks;
    // Thai, whose line breaks the text layout finds with rules of its own, between clusters.
    const QString thaiRun = QStringLiteral("\u0E01").repeated(900);
    QTest::newRow("900 Thai consonants") << thaiRun << thaiRun;
}

void OutsideTextTest::everyControlShowsPlainText() {
    QFETCH(QString, text);
    QFETCH(QString, asShown);
    Fixture f;
    const QString version = QStringLiteral("9.") + text + kFiller;
    f.setScript([version](const QString& action, const QJsonObject&) {
        return action == QLatin1String("checkVersion")
                   ? okAnswer({{"version", version}, {"url", "https://example.test/get"}})
                   : refusal("no");
    });
    const QString name = QStringLiteral("someone") + text + kFiller;
    QJsonObject answer = loginAnswer(name, true);
    answer.insert("info", text + kFiller);
    f.appModel->setCurrentUser(app::PVUserModel::fromLoginAnswer(answer));
    f.start();
    f.vc->switchToMainView(f.appModel->currentUser());
    QVERIFY(f.waitUntil([&] { return f.vc->versionBtn() != nullptr; }));
    f.vc->showMessage(text + kFiller);
    f.settle();

    std::vector<Shown> shown;
    for (const char* objectName : {"userInfoLabel", "userNameLabel"}) {
        auto* label = f.find<ElidingLabel>(objectName);
        QVERIFY(label && label->isVisible());
        QCOMPARE(label->textFormat(), Qt::PlainText);
        shown.push_back({objectName, label->text(), label->toolTip(), label, QString()});
    }
    shown[0].expected = asShown + kFiller;
    shown[1].expected = maskedUserName(QStringLiteral("someone") + asShown + kFiller);

    QLabel* tips = f.vc->tipsLable();
    QVERIFY(tips->isVisible());
    QCOMPARE(tips->textFormat(), Qt::PlainText);
    shown.push_back({"tipsLable", tips->text(), tips->toolTip(), tips, asShown + kFiller});

    RBButton* notice = f.vc->versionBtn();
    const QString title = Localizable::text("version_tips_1") + "9." + asShown + kFiller + ", " +
                          Localizable::text("version_tips_2") + app::PVAPI::version();
    shown.push_back({"versionBtn", notice->shownTitle(), notice->toolTip(), notice, title});

    for (const Shown& s : shown)
        checkShown(s);

    // The user name in an account screen's field: the field draws one line of its own; its
    // tooltip is the whole name.
    f.vc->switchToResetPwdViewTwo(name);
    f.settle();
    auto* field = f.find<QLineEdit>("nameField");
    QVERIFY(field && field->isVisible());
    const ToolTipSeen tip = seeToolTip(field->toolTip());
    QVERIFY(tip.resources.isEmpty());
    QCOMPARE(tip.plainText, asCut(QStringLiteral("someone") + asShown + kFiller));
    const QSize size = shownToolTipSize(field->toolTip(), field);
    QVERIFY(size.isValid() && size.height() <= field->screen()->geometry().height() &&
            size.width() <= field->screen()->geometry().width());
}

void OutsideTextTest::everyLabelOfTheWindowIsPlainText() {
    Fixture f;
    f.startOnMainScreen();
    f.vc->switchToLoginView(LoginTypeTOTP, QStringLiteral("alice****pw"));
    f.vc->switchToOpenAccoutViewOne();
    f.vc->switchToOpenAccoutViewTwo(QStringLiteral("<b>13800000000</b>"));
    f.vc->switchToResetPwdViewOne();
    f.vc->switchToResetPwdViewTwo(QStringLiteral("<b>alice</b>"));
    f.vc->switchToBindU2FView(QStringLiteral("<b>alice</b>"));
    f.vc->switchToBindTOTPView(QStringLiteral("<b>alice</b>"), QStringLiteral("qr"));
    f.settle();
    const QList<QLabel*> labels = f.window->findChildren<QLabel*>();
    QVERIFY(labels.size() > 10);
    for (QLabel* label : labels)
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
}

void OutsideTextTest::fitOneLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");  // "…" at the end: cut there
    QTest::addColumn<bool>("toolTip");
    QTest::newRow("fits") << "Team plan"
                          << "Team plan" << false;
    QTest::newRow("fits with its breaks as spaces") << "Team\nplan"
                                                    << "Team plan" << false;
    QTest::newRow("too wide") << QString("Team plan ").repeated(20) << "Team plan Team…" << true;
    QTest::newRow("empty") << QString() << QString() << false;
}

void OutsideTextTest::fitOneLine() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(bool, toolTip);
    QFont font;
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("Team plan Team…"));
    const OneLineText fitted = ui::fitOneLine(text, metrics, width);
    if (shown.endsWith(kEllipsis)) {
        QVERIFY(fitted.shown.endsWith(kEllipsis));
        QVERIFY(shown.startsWith(fitted.shown.chopped(1)));
    } else {
        QCOMPARE(fitted.shown, shown);
    }
    QCOMPARE(!fitted.toolTip.isEmpty(), toolTip);
}

void OutsideTextTest::cutKeepsCharactersWhole_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cut");
    const QString a = QStringLiteral("a").repeated(9);
    QTest::newRow("short") << QStringLiteral("abc") << QStringLiteral("abc");
    QTest::newRow("exactly the limit") << a + "b" << a + "b";
    QTest::newRow("ASCII") << a + "bc" << a + "b" + kEllipsis;
    // U+1F600 takes two code units; the limit falls between them.
    QTest::newRow("surrogate pair")
        << a + QString::fromUtf8("\xF0\x9F\x98\x80") + "x" << a + kEllipsis;
    // "e" with two combining accents draws as one character.
    QTest::newRow("combining marks")
        << QStringLiteral("aaaaaaaae\u0301\u0302x") << QStringLiteral("aaaaaaaa") + kEllipsis;
}

void OutsideTextTest::cutKeepsCharactersWhole() {
    QFETCH(QString, text);
    QFETCH(QString, cut);
    QCOMPARE(cutText(text, 10), cut);
}

void OutsideTextTest::toolTipBreaksOnlyBetweenClusters_data() {
    QTest::addColumn<QString>("cluster");  // what draws as one character, however many code units
    QTest::newRow("Latin") << QStringLiteral("W");
    QTest::newRow("CJK") << QStringLiteral("字");
    QTest::newRow("markup characters") << QStringLiteral("<");
    QTest::newRow("flag (two regional indicators)") << QStringLiteral("\U0001F1EB\U0001F1F7");
    QTest::newRow("emoji with a skin tone") << QStringLiteral("\U0001F44D\U0001F3FD");
    QTest::newRow("family joined by ZWJ")
        << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    QTest::newRow("Hangul syllable written as jamo") << QStringLiteral("\u1100\u1161\u11A8");
    QTest::newRow("Thai consonant with SARA AM") << QStringLiteral("\u0E01\u0E33");
    QTest::newRow("Devanagari conjunct with a vowel sign")
        << QStringLiteral("\u0915\u094D\u0937\u093F");
}

// A long run of one cluster, shifted by up to one cluster's length so that the run's limit falls
// at every place inside it, gets its breaks only between clusters, and still gets them.
void OutsideTextTest::toolTipBreaksOnlyBetweenClusters() {
    QFETCH(QString, cluster);
    constexpr qsizetype kLongestRun = 40;  // code units of a run without a break
    for (qsizetype shift = 0; shift < cluster.size(); ++shift) {
        const QString text = QString(shift, u'a') + cluster.repeated(400 / cluster.size());
        QTextDocument document;
        document.setHtml(plainTextToolTip(text));
        const QString shown = document.toPlainText();
        QString unbroken = shown;
        unbroken.remove(QChar(0x200B));
        QCOMPARE(unbroken, text);

        const QByteArray where = "shifted by " + QByteArray::number(shift);
        QList<qsizetype> breaks;  // where each break falls in text
        for (qsizetype i = 0, at = 0; i < shown.size(); ++i) {
            if (shown.at(i) == QChar(0x200B))
                breaks << at;
            else
                ++at;
        }
        QVERIFY2(breaks.size() >= text.size() / kLongestRun - 1, where);
        qsizetype runStart = 0;
        for (qsizetype at : breaks) {
            QVERIFY2(at > shift && (at - shift) % cluster.size() == 0,
                     where + ": a break at " + QByteArray::number(at));
            // A run is as long as it can be: the next cluster would not fit in it.
            const qsizetype run = at - runStart;
            QVERIFY2(run <= kLongestRun && run + cluster.size() > kLongestRun,
                     where + ": a run of " + QByteArray::number(run));
            runStart = at;
        }
        QVERIFY2(text.size() - runStart <= kLongestRun, where);
    }
}

void OutsideTextTest::toolTipLinesKeepWithinTheWrapWidth_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("clustersFit");  // no cluster is wider than the tooltip on its own
    const QString khmerKa = QStringLiteral("\u1780");
    const QString thaiKoKai = QStringLiteral("\u0E01");
    // Runs whose breaks the layout takes from a script's own rules, and so may not wrap at all.
    QTest::newRow("Khmer consonant with 900 vowel signs AA")
        << khmerKa + QStringLiteral("\u17B6").repeated(900) << false;
    QTest::newRow("Khmer consonant with 900 vowel signs I")
        << khmerKa + QStringLiteral("\u17B7").repeated(900) << false;
    QTest::newRow("Khmer consonant with 900 vowel signs E")
        << khmerKa + QStringLiteral("\u17C1").repeated(900) << false;
    QTest::newRow("Khmer consonant with 450 subscript consonants")
        << khmerKa + QStringLiteral("\u17D2\u1780").repeated(450) << false;
    QTest::newRow("Thai consonant before 999 em dashes")
        << thaiKoKai + QStringLiteral("\u2014").repeated(999) << true;
    QTest::newRow("Thai consonant before 999 multiplication signs")
        << thaiKoKai + QStringLiteral("\u00D7").repeated(999) << true;
    QTest::newRow("450 Thai consonants, each with SARA AM")
        << QStringLiteral("\u0E01\u0E33").repeated(450) << true;
    QTest::newRow("Thai consonant before 499 emoji joined by ZWJ")
        << thaiKoKai + QStringLiteral("\U0001F468\u200D").repeated(499) << false;
    QTest::newRow("Thai consonant with 900 SARA AM")
        << thaiKoKai + QStringLiteral("\u0E33").repeated(900) << false;
    // One cluster of characters outside the Basic Multilingual Plane: cut, but never inside one.
    QTest::newRow("emoji with 450 skin tones")
        << QStringLiteral("\U0001F44D") + QStringLiteral("\U0001F3FD").repeated(450) << false;
    // Runs of other scripts and of emoji, and words, that the tooltip wraps by itself.
    QTest::newRow("Lao consonant with 900 vowel signs AM")
        << QStringLiteral("\u0E81") + QStringLiteral("\u0EB3").repeated(900) << false;
    QTest::newRow("Myanmar consonant with 900 vowel signs AA")
        << QStringLiteral("\u1000") + QStringLiteral("\u102C").repeated(900) << false;
    QTest::newRow("Tibetan consonant with 450 subjoined consonants")
        << QStringLiteral("\u0F40") + QStringLiteral("\u0F90").repeated(450) << false;
    QTest::newRow("Devanagari consonant with 900 spacing vowel signs")
        << QStringLiteral("\u0915") + QStringLiteral("\u093E").repeated(900) << false;
    QTest::newRow("900 leading jamo") << QStringLiteral("\u1100").repeated(900) << false;
    QTest::newRow("300 emoji joined by ZWJ")
        << QStringLiteral("\U0001F468\u200D").repeated(300) << false;
    QTest::newRow("1000 W") << QStringLiteral("W").repeated(1000) << true;
    QTest::newRow("words") << QStringLiteral("lorem ipsum dolor ").repeated(60) << true;
}

// Whatever the layout makes of a text, no line of its tooltip, as the tooltip lays it out, is
// wider than the width Qt wraps a tooltip to, and the tooltip keeps within the screen. A line
// break never splits a character, and splits a cluster only where the cluster alone is too wide.
void OutsideTextTest::toolTipLinesKeepWithinTheWrapWidth() {
    QFETCH(QString, text);
    QFETCH(bool, clustersFit);
    const QString tip = plainTextToolTip(text);
    QCOMPARE(seeToolTip(tip).plainText, asCut(text));
    const qreal widest = widestToolTipLine(tip);
    QVERIFY2(widest <= toolTipWrapWidth(), QByteArray::number(widest) + " px, more than " +
                                               QByteArray::number(toolTipWrapWidth()));

    QTextDocument document;
    document.setHtml(tip);
    QString shown = document.toPlainText();
    shown.remove(QChar(0x200B));
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype i = 0, at = 0; i < shown.size(); ++i) {
        if (shown.at(i) != u'\n') {
            ++at;
            continue;
        }
        const QByteArray where = "a line break at " + QByteArray::number(at);
        QVERIFY2(at > 0 && at < text.size(), where);
        QVERIFY2(!text.at(at - 1).isHighSurrogate() || !text.at(at).isLowSurrogate(), where);
        clusters.setPosition(at);
        QVERIFY2(!clustersFit || clusters.isAtBoundary(), where);
    }

    QWidget widget;
    widget.resize(100, 40);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const QSize size = shownToolTipSize(tip, &widget);
    const QSize screen = widget.screen()->geometry().size();
    QVERIFY2(
        size.isValid() && size.width() <= screen.width() && size.height() <= screen.height(),
        "a tooltip " + QByteArray::number(size.width()) + "x" + QByteArray::number(size.height()));
}

void OutsideTextTest::linesCutFromARunWithoutBreaks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("widthOf");  // the width: one pixel more than this text's
    QTest::addColumn<QStringList>("lines");
    const QString ka = QStringLiteral("\u0915");
    const QString kaAa = QStringLiteral("\u0915\u093E");  // a consonant and a spacing vowel sign
    QTest::newRow("syllables: as many whole ones as fit")
        << kaAa.repeated(10) << kaAa.repeated(2) + ka << QStringList(5, kaAa.repeated(2));
    // At a width that no character fits, every line holds one code point: a cluster is cut, a
    // character outside the Basic Multilingual Plane is not.
    QTest::newRow("narrower than any character")
        << QStringLiteral("a\U0001F44D\U0001F3FDb\u0915\u094D\u0937\u093F\U0001F1EB") << QString()
        << QStringList{"a",      "\U0001F44D", "\U0001F3FD", "b",         "\u0915",
                       "\u094D", "\u0937",     "\u093F",     "\U0001F1EB"};
}

void OutsideTextTest::linesCutFromARunWithoutBreaks() {
    QFETCH(QString, text);
    QFETCH(QString, widthOf);
    QFETCH(QStringList, lines);
    const QFont font = QToolTip::font();
    const int width = int(QFontMetricsF(font).horizontalAdvance(widthOf)) + 1;
    QCOMPARE(withLinesWithin(text, font, width).split(QChar(QChar::LineSeparator)), lines);
}

void OutsideTextTest::elidedIsJudgedFromTheText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("othersToolTip");  // set on the label by someone else afterwards
    QTest::addColumn<bool>("elided");
    QTest::newRow("fits, with a tooltip of someone else")
        << QStringLiteral("Team plan") << QStringLiteral("set elsewhere") << false;
    QTest::newRow("fits with its breaks as spaces")
        << QStringLiteral("Team\nplan") << QStringLiteral("set elsewhere") << false;
    QTest::newRow("too wide, its tooltip emptied by someone else")
        << QStringLiteral("Team plan ").repeated(20) << QString() << true;
    QTest::newRow("longer than the limit, on a wide label")
        << QStringLiteral("i").repeated(kOutsideTextLimit + 1) << QString() << true;
}

void OutsideTextTest::elidedIsJudgedFromTheText() {
    QFETCH(QString, text);
    QFETCH(QString, othersToolTip);
    QFETCH(bool, elided);
    ElidingLabel label;
    QFont font;
    font.setPixelSize(12);
    label.setFont(font);
    const int wide = QFontMetrics(font).horizontalAdvance(QStringLiteral("i").repeated(2000));
    label.resize(text.size() > kOutsideTextLimit ? wide : 200, 20);
    label.setFullText(text);
    label.setToolTip(othersToolTip);
    QCOMPARE(label.isElided(), elided);
}

QTEST_MAIN(OutsideTextTest)
#include "ui_outside_text_test.moc"
