// The send-code button: once started it counts whole seconds down to zero on a one-second
// timer, retitles itself on every tick through the tick title maker, and takes its end title from
// the end title maker when the count is over. Time is measured on the scheduler's monotonic
// clock from the newest start, so a late tick never stretches the count. The button stays
// clickable while it counts. The scheduler must outlive the button.
#pragma once

#include <QVariant>

#include <functional>

#include "common/scheduler.h"
#include "hn_count_down_blocks_support.h"
#include "rb_button.h"

namespace quorvane::ui {

class HNCountDownButton : public RBButton {
    Q_OBJECT
 public:
    // Given the button and a count (the remaining seconds, or the total for the end title).
    using TitleMaker = std::function<QString(HNCountDownButton* button, qulonglong count)>;

    explicit HNCountDownButton(Scheduler& scheduler, QWidget* parent = nullptr);
    ~HNCountDownButton() override;

    // Starts a count-down of total seconds; the full count shows at once. A start while counting
    // stops the earlier timer and counts from the new start.
    void startCountDownWithSecond(qulonglong total);
    // Ends a running count-down and sets the end title; on an idle button it does nothing.
    void stopCountDown();
    // One tick: recomputes the remaining seconds and retitles, or ends the count. Nothing on an
    // idle button.
    void timerStart();

    void countDownChanging(TitleMaker maker) { countDownChanging_ = std::move(maker); }
    void countDownFinished(TitleMaker maker) { countDownFinished_ = std::move(maker); }

    qint64 second() const { return second_; }
    qulonglong totalSecond() const { return totalSecond_; }
    bool isCounting() const;

    // Given the button and its tag.
    using TouchedHandler = std::function<void(HNCountDownButton* button, int tag)>;
    // Makes the button its own click target: each click runs touched(). A start also runs it
    // once.
    void countDownButtonHandler(TouchedHandler handler);
    // Runs the handler on the main thread with the button and its tag.
    void touched();
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    QVariant userInfo() const { return userInfo_; }
    void setUserInfo(const QVariant& value) { userInfo_ = value; }

 private:
    void showCountTitle(const QString& title);

    Scheduler& scheduler_;
    qint64 second_ = 0;
    qulonglong totalSecond_ = 0;
    // The newest count-down's timer; counting while it is valid.
    std::shared_ptr<HNCountDownBlocksSupport::Timer> timer_;
    Scheduler::Duration startDate_{0};
    // Changed by every start and stop; a queued tick or title of an earlier count is dropped.
    quint64 generation_ = 0;
    TitleMaker countDownChanging_;
    TitleMaker countDownFinished_;
    TouchedHandler touchedHandler_;
    int tag_ = 0;
    QVariant userInfo_;
};

}  // namespace quorvane::ui
