/*
 * Shows a count of whole seconds in the button's title and passes clicks to a handler. A start
 * records the total and the start time and sets up a repeating timer; each tick works out the
 * remaining seconds from the clock, not from the previous value, so late or skipped ticks add no
 * error. Title makers and the click handler run as posted main-thread tasks that first check that
 * the button still exists. Tick titles also carry the generation number of their count.
 */
#include "hn_count_down_button.h"

#include <QPointer>

#include <algorithm>
#include <limits>

namespace quorvane::ui {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kTick{1000};
// Far beyond any count a screen starts, and small enough for signed arithmetic.
constexpr qulonglong kLongestCount = std::numeric_limits<qint64>::max() / 2;

TitleParameters countTitleParameters() {
    TitleParameters parameters;
    parameters.alignment = Qt::AlignHCenter;
    parameters.color = QColor(Qt::black);
    return parameters;
}

}  // namespace

HNCountDownButton::HNCountDownButton(Scheduler& scheduler, QWidget* parent)
    : RBButton(parent), scheduler_(scheduler) {}

// Stops the timer even while something else holds a reference to it, as fire() does during its
// block.
HNCountDownButton::~HNCountDownButton() {
    if (timer_)
        timer_->invalidate();
}

bool HNCountDownButton::isCounting() const {
    return timer_ && timer_->isValid();
}

void HNCountDownButton::startCountDownWithSecond(qulonglong total) {
    // The cap keeps the cast to qint64 and the subtraction in timerStart() within range.
    total = std::min(total, kLongestCount);
    totalSecond_ = total;
    second_ = static_cast<qint64>(total);
    ++generation_;
    // Only the newest count-down's timer runs.
    if (timer_)
        timer_->invalidate();
    QPointer<HNCountDownButton> self(this);
    timer_ = HNCountDownBlocksSupport::hncd_scheduledTimerWithTimeInterval(
        scheduler_, kTick,
        [self] {
            if (self)
                self->timerStart();
        },
        true);
    startDate_ = scheduler_.now();
    // The first tick comes at the next pass, so the full count shows at once.
    timer_->setFireDate(startDate_);
    if (touchedHandler_)
        touched();
}

void HNCountDownButton::countDownButtonHandler(TouchedHandler handler) {
    touchedHandler_ = std::move(handler);
    // Disconnecting first leaves a single connection however often a handler is set, so one click
    // runs touched() once.
    disconnect(this, &RBButton::actionSent, this, &HNCountDownButton::touched);
    connect(this, &RBButton::actionSent, this, &HNCountDownButton::touched);
}

void HNCountDownButton::touched() {
    QPointer<HNCountDownButton> self(this);
    scheduler_.postMain([self] {
        if (!self || !self->touchedHandler_)
            return;
        // A copy is called, since the handler may replace touchedHandler_ while it runs.
        const TouchedHandler handler = self->touchedHandler_;
        handler(self, self->tag());
    });
}

void HNCountDownButton::timerStart() {
    if (!isCounting())
        return;
    const auto elapsed =
        std::max(milliseconds::zero(),
                 std::chrono::duration_cast<milliseconds>(scheduler_.now() - startDate_));
    // The elapsed time rounded to the nearest whole second, a half rounding up.
    const qint64 rounded = (elapsed.count() + 500) / 1000;
    // With a total of 60, a tick at 1400 ms rounds to 1 and leaves 59, while one at 1600 ms rounds
    // to 2 and leaves 58. Zero is still shown as a count; with punctual ticks the end comes at 61
    // seconds, when the result is -1.
    second_ = static_cast<qint64>(totalSecond_) - rounded;
    if (second_ < 0) {
        stopCountDown();
        return;
    }
    if (countDownChanging_) {
        QPointer<HNCountDownButton> self(this);
        const quint64 generation = generation_;
        // The count is taken now, so the title belongs to this tick even if second_ has changed
        // when the task runs.
        const auto count = static_cast<qulonglong>(second_);
        scheduler_.postMain([self, generation, count] {
            if (!self || self->generation_ != generation || !self->countDownChanging_)
                return;
            // The maker is copied because it may replace countDownChanging_ while running. It may
            // also delete the button, so self is checked again before the title is set.
            const TitleMaker maker = self->countDownChanging_;
            const QString title = maker(self, count);
            if (!self)
                return;
            self->showCountTitle(title);
        });
    } else {
        setTitle(QString::number(second_) + QStringLiteral("秒"), countTitleParameters());
    }
}

void HNCountDownButton::stopCountDown() {
    if (!isCounting())
        return;
    timer_->invalidate();
    // Drops a tick title still in the queue, which could otherwise replace the end title that is
    // set at once when there is no maker.
    ++generation_;
    // An idle button reports the full count again, not the -1 that ended it.
    second_ = static_cast<qint64>(totalSecond_);
    if (countDownFinished_) {
        QPointer<HNCountDownButton> self(this);
        scheduler_.postMain([self] {
            if (!self || !self->countDownFinished_)
                return;
            const TitleMaker maker = self->countDownFinished_;
            const QString title = maker(self, self->totalSecond_);
            if (!self)
                return;
            self->showCountTitle(title);
        });
    } else {
        setTitle(QStringLiteral("重新获取"), countTitleParameters());
    }
}

void HNCountDownButton::showCountTitle(const QString& title) {
    // Redraw the normal look first: the maker may just have changed its colours.
    updateButtonApperaceWithState(RBButtonStateNormal);
    setTitle(title, countTitleParameters());
}

}  // namespace quorvane::ui
