// The controller of the application's one window: its start-up (the parts every screen shares,
// the silent sign-in and the first screen), the switching between screens, the main screen with
// connect, sign-out and auto-connect, the periodic session check, the version notice, and the
// status display that follows the connection controller's reports. Main thread only, except
// where a method says otherwise.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QFont>
#include <QJsonObject>
#include <QLabel>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include "account_screen.h"
#include "account_service.h"
#include "common/scheduler.h"
#include "connnect_help.h"
#include "control_factory.h"
#include "login_items.h"
#include "main_thread_poster.h"
#include "pv_app_model.h"
#include "pv_user_model.h"
#include "rb_button.h"
#include "user_defaults.h"

namespace quorvane::ui {

class AppDelegate;
class QVWindow;
class TipsLine;

class ViewController : public QObject, public ControlFactory, public app::ConnnectHelpDelegate {
    Q_OBJECT
 public:
    // The window's size; screens and shared parts are placed inside it.
    static constexpr int kWidth = 472;
    static constexpr int kHeight = 420;

    struct Services {
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<app::UserDefaults> defaults;
        app::PVAppModel* appModel = nullptr;      // the shared one when null
        std::shared_ptr<AccountService> account;  // the account client PVAPI when null
        // Makes the connection controller reporting to the given delegate (not yet started).
        std::function<std::unique_ptr<app::ConnnectHelp>(app::ConnnectHelpDelegate*)>
            makeConnnectHelp;
        std::optional<LoginItems> loginItems;         // this application's autostart entry if none
        std::function<void(const QUrl&)> openUrl;     // the desktop's browser if none
        std::function<void()> terminate;              // the application's quit if none
        std::chrono::milliseconds signInWait{10000};  // the silent sign-in's longest wait
    };

    ViewController(QVWindow* window, AppDelegate* delegate, Services services);
    ~ViewController() override;

    // ---- start-up
    void viewDidLoad();
    void viewWillAppear();
    void setupUnchangeView();

    // ---- screens
    void switchToView(QWidget* outgoing);
    void switchToLoginView(unsigned loginType, const QString& username);
    void switchToMainView(const std::shared_ptr<app::PVUserModel>& user);
    void switchToOpenAccoutViewOne();
    void switchToOpenAccoutViewTwo(const QString& username);
    void switchToResetPwdViewOne();
    void switchToResetPwdViewTwo(const QString& username);
    void switchToBindTOTPView(const QString& username, const QString& qrcode);
    void switchToBindU2FView(const QString& username);
    void setupMainView(const std::shared_ptr<app::PVUserModel>& user);

    // ---- main screen and connection control
    // sender: the connect button, or null for an automatic connect.
    void connectClick(QObject* sender);
    void refreshToken();
    void checkState(QAbstractButton* sender);
    bool isStartAtLogin() const;
    bool setStartAtLogin(bool on);
    void tryAutoConnect(int n);
    void checkVersion();
    // The forced sign-out; answer is the refused answer. Any thread.
    void tokenError(const QJsonObject& answer);
    void hideMain();
    void exitAction();

    // ---- status display (ConnnectHelpDelegate)
    void connectStatus(app::WQStatus s, const QString& msg) override;
    void helperWQXPCStatus(app::WQXPCStatus x) override;
    void connectResult(const QJsonObject& result) override;

    // ---- links in labels
    // Rich text of text in the font, system blue, single-underlined, linking to url; text and
    // address are escaped, so neither can add markup.
    static QString hyperlinkFromString(const QString& text, const QUrl& url, const QFont& font);
    // Makes the label selectable and not editable, with links that open in the browser, and
    // turns every occurrence of a dictionary word in its text into a link to the word's address
    // (the longest word wins where two start at the same place).
    static void setHyperlinkDic(const QMap<QString, QUrl>& dic, QLabel* textField);
    // Accepted and without effect.
    void beginUpdateInfo(int value);
    void beginUpdateGroupInfo(int value);

    // ---- tips line; any thread
    void showTips(const QString& text);
    void showMessage(const std::optional<QString>& text);

    // ---- saved sign-in state
    unsigned loadLastLoginType() const;
    QString lastLoginPhone() const;
    void saveLastLoginType(unsigned type);
    // No name removes the entry.
    void setLastLoginPhone(const std::optional<QString>& name);

    // ---- the sign-in screen's Enter key: command "insertNewline:" in a field of that screen;
    // true when handled. The screen handles it.
    bool control_doCommandBySelector(QWidget* control, const QString& command);

    // ---- state
    app::ConnnectHelp* connectHelp() const { return connectHelp_.get(); }
    AppDelegate* delegate() const { return delegate_; }
    QWidget* view() const { return view_; }
    RBButton* connnectBtn() const { return connnectBtn_; }
    QCheckBox* checkBox() const { return checkBox_; }
    QLabel* tipsLable() const;
    QLabel* versionTips() const { return versionTips_; }
    RBButton* versionBtn() const { return versionBtn_; }
    QWidget* mainBgView() const { return mainBgView_; }
    QWidget* loginBgView() const { return loginBgView_; }
    const QList<QPointer<QWidget>>& hiddenViews() const { return hiddenViews_; }
    bool bootConnect() const { return bootConnect_; }
    bool bootConnectSuccess() const { return bootConnectSuccess_; }
    bool isUserDisconnnect() const { return isUserDisconnnect_; }
    void setIsUserDisconnnect(bool value) { isUserDisconnnect_ = value; }
    int autoConnectCount() const { return autoConnectCount_; }
    unsigned lastType() const { return lastType_; }
    bool checkConnectTimerRunning() const { return checkConnectTimer_.has_value(); }
    bool mianHiddenTimerPending() const { return mianHiddenTimer_.has_value(); }

 private:
    ScreenServices screenServices() const;
    // Shows a new screen below the window's shared parts, lists it in hiddenViews and connects
    // its messages and its requests for the sign-in screen.
    void adoptScreen(AccountScreen* screen);
    void setupLoginView(unsigned loginType, const QString& username);
    void setupOpenAccountViewOne();
    void setupOpenAccountViewTwo(const QString& username);
    void setupResetPwdViewOne();
    void setupResetPwdViewTwo(const QString& username);
    void setupBindTOTPView(const QString& username, const QString& qrcode);
    void setupBindU2FView(const QString& username);
    void signOut();
    void forgetStoredSignIn();
    void startCheckConnectTimer();
    void stopCheckConnectTimer();
    void scheduleCheckConnect();
    void cancelHideTimer();
    void applyConnectButtonLook(const QString& titleKey, bool orange);
    void setConnectButtonEnabled(bool enabled);
    void showVersionNotice(const QString& server, const QUrl& url);
    using MainTask = std::function<void(ViewController&)>;
    // Runs task on the main thread while this controller lives.
    void onMain(MainTask task);
    // The same as a value that needs no controller to call, for completions on other threads.
    std::function<void(MainTask)> mainPoster() const;
    Scheduler::TimerId onMainAfter(std::chrono::milliseconds delay, MainTask task);

    Services services_;
    app::PVAppModel& appModel_;
    QPointer<QVWindow> window_;
    AppDelegate* delegate_;
    QWidget* view_;
    std::unique_ptr<TipsLine> tipsLine_;
    std::unique_ptr<app::ConnnectHelp> connectHelp_;
    MainThreadPoster poster_;  // queued work runs while this controller lives

    QList<QPointer<QWidget>> hiddenViews_;
    QPointer<QWidget> mainBgView_;
    QPointer<QWidget> loginBgView_;
    QPointer<QWidget> openAccountViewOne_;
    QPointer<QWidget> openAccountViewTwo_;
    QPointer<QWidget> resetPwdViewOne_;
    QPointer<QWidget> resetPwdViewTwo_;
    QPointer<QWidget> bindTOTPBgView_;
    QPointer<QWidget> bindU2FBgView_;
    QPointer<RBButton> connnectBtn_;
    QPointer<QCheckBox> checkBox_;
    QLabel* versionTips_ = nullptr;
    QPointer<RBButton> versionBtn_;

    bool bootConnect_ = false;
    bool bootConnectSuccess_ = false;
    bool isUserDisconnnect_ = false;
    int autoConnectCount_ = 0;
    unsigned lastType_ = 0;
    std::optional<Scheduler::TimerId> checkConnectTimer_;
    std::optional<Scheduler::TimerId> mianHiddenTimer_;
};

}  // namespace quorvane::ui
