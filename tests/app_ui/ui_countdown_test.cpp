// The send-code button's count-down on a virtual clock.
#include <QtTest>

#include "common/manual_scheduler.h"
#include "hn_count_down_blocks_support.h"
#include "hn_count_down_button.h"

using quorvane::ManualScheduler;
using quorvane::ui::HNCountDownButton;
using namespace std::chrono_literals;

namespace {

// A button whose makers record every count they are given.
struct Recorder {
    // The counts in the order the button asked for a title, so a list from 60 down to 0 shows that
    // no second was skipped or repeated.
    QList<qulonglong> ticks;
    // One entry for each finished count, holding the total it started from and not what was left.
    QList<qulonglong> ends;

    // The makers keep a pointer to this recorder, so it has to be alive whenever the button calls
    // them.
    void attach(HNCountDownButton& button) {
        button.countDownChanging([this](HNCountDownButton* b, qulonglong count) {
            ticks << count;
            b->setBackgroundNormalColor(QColor(0xEF, 0xEF, 0xEF));
            // Pads to two digits: 7 gives "07s" and 60 gives "60s".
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

// The button takes its time from a ManualScheduler, so nothing happens until a test calls
// runDue(), for work due now, or advance(), which moves the clock and runs what falls due. A count
// shows its start value at once, then one value a second down to zero, and finishes one second
// after zero. Several tests end by checking that pending() is zero, which shows that no timer or
// queued title was left behind.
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
    void blockTimer_data();
    void blockTimer();
    void touchedHandlerRunsOnClicksAndStarts();
};

void CountDownTest::sixtyShowsAtOnceAndEndsOnce() {
    ManualScheduler scheduler;
    HNCountDownButton button(scheduler);
    Recorder recorder;
    recorder.attach(button);

    // The start only queues the first title; runDue() brings it up without moving the clock.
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
    // Zero is shown for a full second: at 60.999 s the button is still counting and the finish
    // maker has not been called.
    scheduler.advance(999ms);
    QVERIFY(button.isCounting());
    QVERIFY(recorder.ends.isEmpty());

    scheduler.advance(1ms);  // 61 s after the start
    QVERIFY(!button.isCounting());
    QCOMPARE(recorder.ends, QList<qulonglong>{60});
    QCOMPARE(button.title(), QString("Send"));
    // After the end, second() is back at the start value rather than at zero.
    QCOMPARE(button.second(), 60);

    // Ten more seconds must bring neither a second finish nor another tick.
    scheduler.advance(10s);
    QCOMPARE(recorder.ends.size(), 1);
    QCOMPARE(scheduler.pending(), size_t{0});
    QCOMPARE(recorder.ticks.size(), 61);  // 60 down to 0
    QCOMPARE(recorder.ticks.first(), qulonglong{60});
    QCOMPARE(recorder.ticks.last(), qulonglong{0});
}

// Without makers the button writes its own titles: the bare number with a unit, not padded, and a
// fixed text at the end.
void CountDownTest::fallbackTitles() {
    ManualScheduler scheduler;
    HNCountDownButton button(scheduler);
    button.startCountDownWithSecond(3);
    scheduler.runDue();
    QCOMPARE(button.title(), QString("3秒"));
    scheduler.advance(2s);
    QCOMPARE(button.title(), QString("1秒"));
    // 2 s and 2 s make 4 s, which is the 3 s of the count and the one second that zero stays up.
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

    // Moves off the whole second, so a tick left over from the first count would come 600 ms after
    // the restart and upset the new titles.
    scheduler.advance(400ms);
    button.startCountDownWithSecond(5);  // between two ticks of the first count
    scheduler.runDue();
    QCOMPARE(button.title(), QString("05s"));
    QCOMPARE(button.totalSecond(), qulonglong{5});
    // The new count runs from its own start at 10.4 s, so zero is reached at 15.4 s and the finish
    // follows at 16.4 s.
    scheduler.advance(5s);
    QCOMPARE(button.title(), QString("00s"));
    QVERIFY(recorder.ends.isEmpty());
    scheduler.advance(1s);
    // A single entry of 5: the replaced count does not report an end of its own.
    QCOMPARE(recorder.ends, QList<qulonglong>{5});

    // Nothing of the first count is left running.
    scheduler.advance(120s);
    QCOMPARE(recorder.ends.size(), 1);
    QCOMPARE(button.title(), QString("Send"));
    QCOMPARE(scheduler.pending(), size_t{0});
}

// Zero is a valid start: it is shown for one second and then finishes like any other count.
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
    // Stopping when nothing runs must not call the finish maker, as that would overwrite the title
    // set above.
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
    // The second stop finds the count already ended and must not report the end again.
    button.stopCountDown();
    // Goes well past the 61 s at which the count would have ended by itself.
    scheduler.advance(70s);
    // The finish maker is given the full 60, although the count was stopped after 5 s.
    QCOMPARE(recorder.ends, QList<qulonglong>{60});
    QCOMPARE(button.title(), QString("Send"));
    QCOMPARE(button.second(), 60);
}

// The recorder is declared before the button is made and outlives it, so a late call would be
// recorded and seen below.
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
    // A queued title change that still ran after the delete would ask the maker again and add a
    // fifth entry.
    QCOMPARE(recorder.ticks.size(), 4);  // 10, 9, 8, 7 before it went
    QVERIFY(recorder.ends.isEmpty());
    QCOMPARE(scheduler.pending(), size_t{0});
}

// fires lists the virtual times in milliseconds at which the timer is expected to run within the
// first 5 s.
void CountDownTest::blockTimer_data() {
    QTest::addColumn<bool>("repeats");
    QTest::addColumn<int>("moveAtMs");  // when the fire date is moved 10 s into the past; -1 never
    QTest::addColumn<QList<int>>("fires");
    QTest::newRow("repeating") << true << -1 << QList<int>{1000, 2000, 3000, 4000, 5000};
    QTest::newRow("once") << false << -1 << QList<int>{1000};
    QTest::newRow("a past fire date fires at once, then keeps its schedule without catching up")
        << true << 2500 << QList<int>{1000, 2000, 2500, 3500, 4500};
}

void CountDownTest::blockTimer() {
    QFETCH(bool, repeats);
    QFETCH(int, moveAtMs);
    QFETCH(QList<int>, fires);
    using quorvane::ui::HNCountDownBlocksSupport;
    ManualScheduler scheduler;
    QList<int> fired;
    auto timer = HNCountDownBlocksSupport::hncd_scheduledTimerWithTimeInterval(
        scheduler, 1s, [&] { fired << static_cast<int>(scheduler.now().count()); }, repeats);
    if (moveAtMs >= 0) {
        scheduler.advance(std::chrono::milliseconds(moveAtMs));
        // With an interval of 1 s, a date 10 s in the past could count as ten missed fires; only
        // one comes, at 2500, and the next is due 1 s after that.
        timer->setFireDate(scheduler.now() - 10s);
    }
    // Goes on to 5000 ms in every row: the whole 5000 when nothing was moved, or the remaining
    // 2500 after a move at 2500.
    scheduler.advance(std::chrono::milliseconds(5000) - scheduler.now());
    QCOMPARE(fired, fires);
    // A one-shot timer becomes invalid by firing, while a repeating one stays valid until it is
    // invalidated.
    QCOMPARE(timer->isValid(), repeats);
    // In the one-shot row the timer is already invalid, so this also shows that a second
    // invalidation does no harm.
    timer->invalidate();
    scheduler.advance(5s);
    QCOMPARE(fired, fires);
    QCOMPARE(scheduler.pending(), size_t{0});
    // A timer nobody holds stops.
    auto dropped = HNCountDownBlocksSupport::hncd_scheduledTimerWithTimeInterval(
        scheduler, 1s, [&] { fired << -1; }, true);
    // The returned handle owns the timer. If it went on running without its owner, -1 would turn
    // up in the list.
    dropped.reset();
    scheduler.advance(5s);
    QCOMPARE(fired, fires);
}

// The handler runs for a click and for a start made by code alike, each time through the queue and
// with the button's tag.
void CountDownTest::touchedHandlerRunsOnClicksAndStarts() {
    ManualScheduler scheduler;
    HNCountDownButton button(scheduler);
    button.setTag(7);
    QList<int> tags;
    button.countDownButtonHandler([&](HNCountDownButton* sender, int tag) {
        QCOMPARE(sender, &button);
        tags << tag;
    });
    button.startCountDownWithSecond(3);
    QVERIFY(tags.isEmpty());  // on the main queue, not at once
    scheduler.runDue();
    QCOMPARE(tags, QList<int>{7});
    emit button.actionSent(&button);  // a click's action
    scheduler.runDue();
    QCOMPARE(tags, (QList<int>{7, 7}));
    // The new handler adds 1 to the tag to be told apart from the first. Were both still
    // connected, the list would end in 7, 8 instead of a single 8.
    button.countDownButtonHandler([&](HNCountDownButton*, int tag) { tags << tag + 1; });
    emit button.actionSent(&button);  // one target, not two
    scheduler.runDue();
    QCOMPARE(tags, (QList<int>{7, 7, 8}));
}

QTEST_MAIN(CountDownTest)
#include "ui_countdown_test.moc"
