// Start-up of the window's controller: the shared parts of the window, the silent sign-in and the
// first screen, and the menu block.
#include "view_controller.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>

#include "app_delegate.h"
#include "image_resources.h"
#include "localizable.h"
#include "pvapi_account_service.h"
#include "qv_window.h"
#include "silent_sign_in.h"
#include "tips_line.h"
#include "token_error_notifier.h"
#include "ui_fonts.h"

namespace quorvane::ui {

namespace {

// Changes a copy of the widget's own palette and sets it back, so its other colours stay as they
// were.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, int pixelSize,
                  Qt::Alignment alignment, const QColor& color) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Left to itself, QLabel guesses from the content whether a text is markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(systemFont(pixelSize));
    label->setAlignment(alignment | Qt::AlignVCenter);
    setTextColor(label, color);
    return label;
}

}  // namespace

// Fills in the services the caller left empty, so later code can use account, loginItems, openUrl
// and terminate without testing them. The scheduler and the defaults get no fallback here and are
// dereferenced later, so they must be supplied.
ViewController::ViewController(QVWindow* window, AppDelegate* delegate, Services services)
    : services_(std::move(services)),
      appModel_(services_.appModel ? *services_.appModel : app::PVAppModel::shared()),
      window_(window),
      delegate_(delegate),
      view_(new QWidget(window)),
      poster_(services_.scheduler, this) {
    if (!services_.account)
        services_.account = std::make_shared<PVAPIAccountService>();
    if (!services_.loginItems)
        services_.loginItems = LoginItems::forThisApplication();
    if (!services_.openUrl)
        services_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!services_.terminate)
        services_.terminate = [] { QCoreApplication::quit(); };
    view_->setObjectName(QStringLiteral("controllerView"));
    view_->setGeometry(0, 0, kWidth, kHeight);
    window->setFixedSize(kWidth, kHeight);
    window->setWindowTitle(QStringLiteral("Quorvane"));
}

// Detaches what could still call in: the tasks of both timers hold a plain pointer to this object,
// and connectHelp_ is told that it has no delegate any more.
ViewController::~ViewController() {
    if (checkConnectTimer_)
        services_.scheduler->cancel(*checkConnectTimer_);
    if (mianHiddenTimer_)
        services_.scheduler->cancel(*mianHiddenTimer_);
    if (connectHelp_)
        connectHelp_->setDelegate(nullptr);
}

void ViewController::onMain(MainTask task) {
    mainPoster()(std::move(task));
}

// The returned function owns a copy of the poster, so a completion can keep it and post without
// reading the controller's members; the controller is used only when the task runs. The const_cast
// lets this const method serve tasks that change the controller.
std::function<void(ViewController::MainTask)> ViewController::mainPoster() const {
    return [poster = poster_, self = const_cast<ViewController*>(this)](MainTask task) {
        poster.post([self, task = std::move(task)] { task(*self); });
    };
}

Scheduler::TimerId ViewController::onMainAfter(std::chrono::milliseconds delay, MainTask task) {
    return poster_.postAfter(delay, [this, task = std::move(task)] { task(*this); });
}

// Has to run before viewWillAppear, which relies on lastType_, connectHelp_, bootConnect_ and the
// tips line, all set up here.
void ViewController::viewDidLoad() {
    // Closing the window hides it; the program goes on in the status item. Without a tray there is
    // no way back to a hidden window, so closing then quits as the menu's quit does.
    connect(window_, &QVWindow::windowWillClose, this, [this] {
        if (delegate_->hasTray()) {
            delegate_->hiddenMainVC();
        } else {
            // Marks the disconnect as the user's own, so a Disconnected state arriving during the
            // exit does not bring the window forward.
            isUserDisconnnect_ = true;
            exitAction();
        }
    });
    // Queued, so the handler runs in this object's thread whichever thread emits the signal.
    connect(
        &app::TokenErrorNotifier::instance(), &app::TokenErrorNotifier::tokenError, this,
        [this](const QJsonObject& answer) { tokenError(answer); }, Qt::QueuedConnection);
    lastType_ = loadLastLoginType();
    hiddenViews_.clear();
    if (services_.makeConnnectHelp)
        connectHelp_ = services_.makeConnnectHelp(this);
    bootConnect_ = services_.defaults->boolValue(QStringLiteral("BootEntryKey"));
    setupUnchangeView();
    AppDelegate::writeLanguageDefault(*services_.defaults);
    // The delegate keeps this block, so it holds a QPointer, which turns null once the controller
    // is destroyed.
    delegate_->setVpnBlock([self = QPointer<ViewController>(this)](long action) {
        if (!self)
            return;
        ViewController& vc = *self;
        if (action == VPNActionSwitch) {
            vc.isUserDisconnnect_ = true;
            if (vc.appModel_.currentUser()) {
                // The status item acts as a press of the connect button. On a screen without one
                // the controller is the sender, so connectClick is not given null.
                QObject* sender = vc.connnectBtn_ ? static_cast<QObject*>(vc.connnectBtn_.data())
                                                  : static_cast<QObject*>(&vc);
                vc.connectClick(sender);
            } else {
                app::PVAppModel::applog_append(QStringLiteral("没有用户信息丢失. 所以显示主窗口"));
                vc.delegate_->showMainVC();
            }
        } else if (action == VPNActionQuit) {
            vc.isUserDisconnnect_ = true;
            vc.exitAction();
        }
    });
}

void ViewController::setupUnchangeView() {
    auto* logo = new QLabel(view_);
    logo->setObjectName(QStringLiteral("logo"));
    // An image only; plain text all the same, like every label, so no text set on it is markup.
    logo->setTextFormat(Qt::PlainText);
    logo->setPixmap(ImageResources::pixmap(QStringLiteral("icon_logo_bg_h"), QSize(220, 24),
                                           view_->devicePixelRatioF()));
    logo->setGeometry(20, 16, 220, 24);

    QLabel* footer =
        makeLabel(view_, QStringLiteral("copyright"),
                  Localizable::text(QStringLiteral("copyright")), 10, Qt::AlignLeft, Qt::black);
    footer->setGeometry(20, kHeight - 9 - 14, 150, 14);

    versionTips_ = makeLabel(view_, QStringLiteral("versionTips"),
                             QStringLiteral("v%1").arg(services_.account->version()), 10,
                             Qt::AlignRight, QColor::fromRgbF(0.6f, 0.6f, 0.6f));
    versionTips_->setGeometry(kWidth - 20 - 160, footer->geometry().center().y() - 7, 160, 14);

    // Comes after versionTips_ is made, because the notice empties that label and takes its place
    // from it.
    checkVersion();

    tipsLine_ = std::make_unique<TipsLine>(*services_.scheduler, view_);
    tipsLine_->tipsLable()->setGeometry(0, 60, kWidth, 17);
}

QLabel* ViewController::tipsLable() const {
    return tipsLine_ ? tipsLine_->tipsLable() : nullptr;
}

// A text that comes before setupUnchangeView has made the tips line is dropped; the same holds for
// showMessage.
void ViewController::showTips(const QString& text) {
    if (tipsLine_)
        tipsLine_->showTips(text);
}

void ViewController::showMessage(const std::optional<QString>& text) {
    if (tipsLine_)
        tipsLine_->showMessage(text);
}

// Chooses the first screen. With a current user nothing changes; otherwise one silent sign-in
// holds up the main thread for at most about signInWait. Only SignedIn leads to the main view:
// missing credentials, a refusal and a timeout all clear the current user and open the login view.
void ViewController::viewWillAppear() {
    if (checkBox_)
        checkBox_->setChecked(bootConnect_);
    if (appModel_.currentUser())
        return;
    const SilentSignIn::Outcome outcome =
        SilentSignIn::run(appModel_.username(), appModel_.secret(), services_.signInWait,
                          [account = services_.account](const QString& name, const QString& secret,
                                                        AccountService::Completion completion) {
                              account->loginWithSecret(name, secret, std::move(completion));
                          });
    // Only a refusal is reported; missing credentials and a timeout lead to the login view without
    // a message.
    if (outcome.result == SilentSignIn::Result::Refused)
        showMessage(outcome.message);
    if (outcome.result == SilentSignIn::Result::SignedIn) {
        const auto& user = outcome.user;
        appModel_.setCurrentUser(user);
        // A missing ISP reads as an empty text and is passed on as "ctn".
        const QString isp = user->ipinfo().value(QStringLiteral("ISP")).toString();
        if (connectHelp_)
            connectHelp_->setUser_ISP(isp.isEmpty() ? QStringLiteral("ctn") : isp);
        // Switched before the button is disabled below, since setConnectButtonEnabled has no
        // effect while there is no button.
        switchToMainView(user);
        if (bootConnect_ && user->next()) {
            // Disabled before the automatic attempt starts, so that a press does not begin a
            // second one beside it.
            setConnectButtonEnabled(false);
            tryAutoConnect(30);
        }
        return;
    }
    appModel_.setCurrentUser(nullptr);
    switchToLoginView(lastType_, lastLoginPhone());
}

// A missing or non-numeric value reads as 0, so a first start uses login type 0.
unsigned ViewController::loadLastLoginType() const {
    return services_.defaults->value(QStringLiteral("qv_login_type")).toUInt();
}

QString ViewController::lastLoginPhone() const {
    return services_.defaults->string(QStringLiteral("LastLoginPhoneKey"));
}

}  // namespace quorvane::ui
