// The common ground of the window's screens: a white background 300 high across the window,
// named for the screen, the account service the screen asks and the main-thread poster that
// brings the service's answers back while the screen lives. A screen shows messages and asks for
// other screens only through its signals; the window's controller connects them. Main thread.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <initializer_list>
#include <memory>
#include <optional>

#include "account_service.h"
#include "main_thread_poster.h"

namespace quorvane::ui {

class HNCountDownButton;
class RBButton;

// What every screen is given.
struct ScreenServices {
    std::shared_ptr<AccountService> account;
    std::shared_ptr<Scheduler> scheduler;
};

class AccountScreen : public QWidget {
    Q_OBJECT
 public:
    static constexpr int kWidth = 472;
    static constexpr int kHeight = 300;

    // A screen named name at top in parent.
    AccountScreen(const ScreenServices& services, const QString& name, int top, QWidget* parent);

 signals:
    // A text for the tips line; nothing hides it.
    void message(const std::optional<QString>& text);
    // The sign-in screen of loginType (the last kind used when none), with username filled in.
    void signInRequested(std::optional<unsigned> loginType, const QString& username);

 protected:
    AccountService& account() const { return *services_.account; }
    Scheduler& scheduler() const { return *services_.scheduler; }
    const MainThreadPoster& poster() const { return poster_; }

    // Shows the tips text of tipsKey and answers true when one of values is empty.
    bool tipsIfEmpty(const char* tipsKey, std::initializer_list<QString> values);
    // The completion of an account action: back on the main thread, while this screen lives, it
    // shows the failure's message or runs succeeded.
    AccountService::Completion reportOnScreen(std::function<void()> succeeded);
    // The back button at top in the screen's column: it asks for the sign-in screen of loginType,
    // or of the last kind when none is given.
    RBButton* addBackButton(int top, std::optional<unsigned> loginType = std::nullopt);
    // The column's action button with the text of key, named name, at top.
    RBButton* addActionButton(const char* key, const char* name, int top);
    // The verification-code row under its title at top: the code field and the send-code button.
    struct CodeRow {
        QLineEdit* code;
        HNCountDownButton* send;
    };
    CodeRow addCodeRow(int top);
    // Runs action when button is pressed.
    static void onPress(RBButton* button, std::function<void()> action);

 private:
    ScreenServices services_;
    MainThreadPoster poster_;
};

}  // namespace quorvane::ui
