// The window's tips line: one short orange message at a time, hidden four seconds after each
// tip; the text is shown as plain text on one line (ElidingLabel), cut at its end with "…" where
// it is wider than the line, the whole text then its tooltip.
// showTips() and showMessage() may be called from any thread; the label is only touched on
// the main thread, and requests take effect in the order they were made.
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "common/scheduler.h"

class QLabel;
class QWidget;

namespace quorvane::ui {

class TipsLine {
 public:
    static constexpr std::chrono::milliseconds kShowFor{4000};

    // Makes the hidden, empty tips label (12 px, centred, #FF9A00) in parent; the owner places
    // it. The scheduler must outlive the tips line's pending work or be drained with it.
    TipsLine(Scheduler& scheduler, QWidget* parent);
    ~TipsLine();
    TipsLine(const TipsLine&) = delete;
    TipsLine& operator=(const TipsLine&) = delete;

    QLabel* tipsLable() const;

    // Shows text and hides the line four seconds later, whatever it shows then.
    void showTips(const QString& text);
    // Shows text as a tip; no text (std::nullopt) hides the line at once.
    void showMessage(const std::optional<QString>& text);

 private:
    struct State;
    static void drain(const std::weak_ptr<State>& weak);
    static void apply(const std::shared_ptr<State>& state, const std::optional<QString>& request);

    std::shared_ptr<State> state_;
};

}  // namespace quorvane::ui
