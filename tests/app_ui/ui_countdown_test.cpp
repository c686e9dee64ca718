// The send-code button's count-down on a virtual clock.
#include <QtTest>

#include "hn_count_down_button.h"
#include "manual_scheduler.h"

using quorvane::app::ManualScheduler;
using quorvane::ui::HNCountDownButton;
using namespace std::chrono_literals;

namespace {

// A button whose makers record every count they are given.
struct Recorder {
    QList<qulonglong> ticks;
    QList<qulonglong> ends;

    void attach(HNCountDownButton& button) {
        button.countDownChanging([this](HNCountDownButton* b, qulonglong count) {
            ticks << count;
            b->setBackgroundNormalColor(QColor(0xEF, 0xEF, 0xEF));
            return QString("%1s").arg(count, 2, 10, QLatin1Char('0'));
        });
        button.countDownFinished([this](HNCountDownButton* b, qulonglong total) {
            ends << total;
            b->setBackgroundNormalColor(QColor(0xCC, 0xE5, 0xFF));
            return QString("Send");
        });
    }
};

}  // namespace

class CountDownTest : public QObject {
    Q_OBJECT
 private slots:
    void sixtyShowsAtOnceAndEndsOnce();
    void fallbackTitles();
    void restartFollowsTheNewestStart();
    void startOfZero();
    void stopOnIdleChangesNothing();
    void stopEndsOnceAndDropsQueuedTicks();
    void buttonGoneWhileCounting();
};

void CountDownTest::sixtyShowsAtOnceAndEndsOnce() {
    ManualScheduler scheduler;
    HNCountDownButton button(scheduler);
    Recorder recorder;
    recorder.attach(button);

    button.startCountDownWithSecond(60);
    scheduler.runDue();
    QCOMPARE(button.title(), QString("60s"));
    QCOMPARE(button.attributedTitle().color, QColor(Qt::black));
    QCOMPARE(button.attributedTitle().alignment, Qt::Alignment(Qt::AlignHCenter));
    QCOMPARE(button.layerBackgroundColor(), QColor(0xEF, 0xEF, 0xEF));  // the maker's colour

    scheduler.advance(30s);
    QCOMPARE(button.title(), QString("30s"));
    scheduler.advance(30s);
    QCOMPARE(button.title(), QString("00s"));
    scheduler.advance(999ms);
    QVERIFY(button.isCounting());
    QVERIFY(recorder.ends.isEmpty());

    scheduler.advance(1ms);  // 61 s after the start
    QVERIFY(!button.isCounting());
    QCOMPARE(recorder.ends, QList<qulonglong>{60});
    QCOMPARE(button.title(), QString("Send"));
    QCOMPARE(button.second(), 60);

    scheduler.advance(10s);
    QCOMPARE(recorder.ends.size(), 1);
    QCOMPARE(scheduler.pendingTimers(), size_t{0});
    QCOMPARE(recorder.ticks.size(), 61);  // 60 down to 0
    QCOMPARE(recorder.ticks.first(), qulonglong{60});
    QCOMPARE(recorder.ticks.last(), qulonglong{0});
}

void CountDownTest::fallbackTitles() {
    ManualScheduler scheduler;
    HNCountDownButton button(scheduler);
    button.startCountDownWithSecond(3);
    scheduler.runDue();
    QCOMPARE(button.title(), QString("3秒"));
    scheduler.advance(2s);
    QCOMPARE(button.title(), QString("1秒"));
    scheduler.advance(2s);
    QCOMPARE(button.title(), QString("重新获取"));
    QCOMPARE(button.attributedTitle().color, QColor(Qt::black));
}

void CountDownTest::restartFollowsTheNewestStart() {
    ManualScheduler scheduler;
    HNCountDownButton button(scheduler);
    Recorder recorder;
    recorder.attach(button);

    button.startCountDownWithSecond(60);
    scheduler.advance(10s);
    QCOMPARE(button.title(), QString("50s"));

    scheduler.advance(400ms);
    button.startCountDownWithSecond(5);  // between two ticks of the first count
    scheduler.runDue();
    QCOMPARE(button.title(), QString("05s"));
    QCOMPARE(button.totalSecond(), qulonglong{5});
    scheduler.advance(5s);
    QCOMPARE(button.title(), QString("00s"));
    QVERIFY(recorder.ends.isEmpty());
    scheduler.advance(1s);
    QCOMPARE(recorder.ends, QList<qulonglong>{5});

    // Nothing of the first count is left running.
    scheduler.advance(120s);
    QCOMPARE(recorder.ends.size(), 1);
    QCOMPARE(button.title(), QString("Send"));
    QCOMPARE(scheduler.pendingTimers(), size_t{0});
}

void CountDownTest::startOfZero() {
    ManualScheduler scheduler;
    HNCountDownButton button(scheduler);
    button.startCountDownWithSecond(0);
    scheduler.runDue();
    QCOMPARE(button.title(), QString("0秒"));
    scheduler.advance(1s);
    QCOMPARE(button.title(), QString("重新获取"));
}

void CountDownTest::stopOnIdleChangesNothing() {
    ManualScheduler scheduler;
    HNCountDownButton button(scheduler);
    Recorder recorder;
    recorder.attach(button);
    button.setTitle("Send code");
    button.stopCountDown();
    scheduler.advance(5s);
    QCOMPARE(button.title(), QString("Send code"));
    QVERIFY(recorder.ends.isEmpty());
}

void CountDownTest::stopEndsOnceAndDropsQueuedTicks() {
    ManualScheduler scheduler;
    HNCountDownButton button(scheduler);
    Recorder recorder;
    recorder.attach(button);
    button.startCountDownWithSecond(60);
    scheduler.advance(5s);
    // A tick has queued its title when the owner stops the count.
    button.timerStart();
    button.stopCountDown();
    button.stopCountDown();
    scheduler.advance(70s);
    QCOMPARE(recorder.ends, QList<qulonglong>{60});
    QCOMPARE(button.title(), QString("Send"));
    QCOMPARE(button.second(), 60);
}

void CountDownTest::buttonGoneWhileCounting() {
    ManualScheduler scheduler;
    Recorder recorder;
    auto* button = new HNCountDownButton(scheduler);
    recorder.attach(*button);
    button->startCountDownWithSecond(10);
    scheduler.advance(3s);
    button->timerStart();  // leaves a title change queued
    delete button;
    scheduler.advance(20s);
    QCOMPARE(recorder.ticks.size(), 4);  // 10, 9, 8, 7 before it went
    QVERIFY(recorder.ends.isEmpty());
    QCOMPARE(scheduler.pendingTimers(), size_t{0});
}

QTEST_MAIN(CountDownTest)
#include "ui_countdown_test.moc"
