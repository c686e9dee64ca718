#include "tips_line.h"

#include <QLabel>
#include <QPointer>
#include <QThread>

#include <deque>
#include <mutex>

#include "eliding_label.h"
#include "ui_fonts.h"

namespace quorvane::ui {

// Requests wait here in the order they were made until the main thread applies them.
struct TipsLine::State {
    Scheduler& scheduler;
    QThread* const mainThread = QThread::currentThread();
    QPointer<ElidingLabel> label;  // read and written on the main thread only
    std::mutex mutex;
    std::deque<std::optional<QString>> pending;  // a text to show, or nothing to hide

    explicit State(Scheduler& s) : scheduler(s) {}
};

namespace {

void hide(ElidingLabel* label) {
    label->setHidden(true);
    label->setFullText(QString());
}

}  // namespace

TipsLine::TipsLine(Scheduler& scheduler, QWidget* parent)
    : state_(std::make_shared<State>(scheduler)) {
    auto* label = new ElidingLabel(parent);
    label->setObjectName(QStringLiteral("tipsLable"));
    label->setFont(systemFont(12));
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xFF, 0x9A, 0x00));
    label->setPalette(palette);
    label->setHidden(true);
    state_->label = label;
}

TipsLine::~TipsLine() = default;

QLabel* TipsLine::tipsLable() const {
    return state_->label;
}

// Runs on the main thread: applies every request queued so far, oldest first.
void TipsLine::drain(const std::weak_ptr<State>& weak) {
    const auto state = weak.lock();
    if (!state)
        return;
    for (;;) {
        std::optional<QString> request;
        {
            std::lock_guard lock(state->mutex);
            if (state->pending.empty())
                return;
            request = std::move(state->pending.front());
            state->pending.pop_front();
        }
        apply(state, request);
    }
}

void TipsLine::apply(const std::shared_ptr<State>& state, const std::optional<QString>& request) {
    ElidingLabel* label = state->label;
    if (!label)
        return;
    if (!request) {
        hide(label);
        return;
    }
    label->setFullText(*request);
    label->setHidden(false);
    // Each tip hides the line four seconds after it was shown, whatever shows then.
    QPointer<ElidingLabel> guard(label);
    state->scheduler.postMainAfter(TipsLine::kShowFor, [guard] {
        if (guard)
            hide(guard);
    });
}

void TipsLine::showTips(const QString& text) {
    // On the main thread with nothing queued a tip shows at once; otherwise it joins the queue.
    bool queued = false;
    {
        std::lock_guard lock(state_->mutex);
        queued = !state_->pending.empty() || QThread::currentThread() != state_->mainThread;
        if (queued)
            state_->pending.emplace_back(text);
    }
    if (queued) {
        state_->scheduler.postMain([weak = std::weak_ptr<State>(state_)] { drain(weak); });
    } else {
        apply(state_, text);
    }
}

void TipsLine::showMessage(const std::optional<QString>& text) {
    if (text) {
        showTips(*text);
        return;
    }
    // Hiding is always queued, behind every earlier request.
    {
        std::lock_guard lock(state_->mutex);
        state_->pending.emplace_back(std::nullopt);
    }
    state_->scheduler.postMain([weak = std::weak_ptr<State>(state_)] { drain(weak); });
}

}  // namespace quorvane::ui
