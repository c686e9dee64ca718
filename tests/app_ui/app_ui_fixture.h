// The window's controller on the offscreen platform, on a virtual clock, with the connection
// controller's seams faked, the account service answered by a script, the user defaults and the
// keyring in memory, and the autostart folder in a temporary directory.
#pragma once

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSemaphore>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "account_client_environment.h"
#include "app_delegate.h"
#include "connnect_help_fakes.h"
#include "encrypt_to_public_key.h"
#include "fake_account_service.h"
#include "fake_http_client.h"
#include "fixed_device_information.h"
#include "memory_secret_store.h"
#include "pv_api.h"
#include "pv_app_model.h"
#include "qv_window.h"
#include "view_controller.h"

namespace quorvane::ui::testing {

using app::testing::ControllerFixture;
using app::testing::encryptTo;

// Answers an account-service request: the action and the whole request body in, an HTTP result
// out. Runs on the fake client's threads.
using ServiceScript =
    std::function<app::HttpResult(const QString& action, const QJsonObject& body)>;

inline app::HttpResult okAnswer(const QJsonObject& body) {
    QJsonObject b = body;
    b.insert(QStringLiteral("ok"), true);
    return app::fakes::answer(200, QJsonDocument(b).toJson(QJsonDocument::Compact));
}

inline app::HttpResult refusal(const QString& msg) {
    return app::fakes::answer(
        200,
        QJsonDocument(QJsonObject{{"ok", false}, {"msg", msg}}).toJson(QJsonDocument::Compact));
}

inline QJsonObject loginAnswer(const QString& name, bool next) {
    return QJsonObject{{"username", name}, {"secret", "s3cret"},
                       {"token", "tok"},   {"info", "Team plan"},
                       {"next", next},     {"ipinfo", QJsonObject{{"ISP", "cmcc"}}}};
}

class Fixture {
 public:
    struct Options {
        std::chrono::milliseconds signInWait{10000};
        bool tray = true;
        // The screens talk to the in-process fake account service (account) instead of the
        // scripted HTTP service behind the account client.
        bool fakeAccount = false;
    };

    Fixture() : Fixture(Options{}) {}
    explicit Fixture(Options options) {
        script = [](const QString& action, const QJsonObject&) {
            if (action == QLatin1String("checkVersion"))
                return okAnswer({{"version", "1.0.0"}});
            return refusal(QStringLiteral("not scripted"));
        };
        installService();

        appModel = std::make_unique<app::PVAppModel>(
            controller.defaults, std::make_shared<app::fakes::MemorySecretStore>());
        delegate = std::make_unique<AppDelegate>(controller.scheduler, controller.defaults,
                                                 [tray = options.tray] { return tray; });
        delegate->setupApp();
        window = std::make_unique<QVWindow>();
        delegate->setWindow(window.get());

        ViewController::Services services;
        services.scheduler = controller.scheduler;
        services.defaults = controller.defaults;
        services.appModel = appModel.get();
        services.makeConnnectHelp = [this](app::ConnnectHelpDelegate* d) {
            auto help = std::move(controller.help);
            help->setDelegate(d);
            return help;
        };
        services.loginItems = LoginItems(autostart.path() + QStringLiteral("/autostart"),
                                         QStringLiteral("/opt/Quorvane/bin/Quorvane"));
        services.openUrl = [this](const QUrl& url) { openedUrls.push_back(url); };
        services.terminate = [this] { ++terminations; };
        services.signInWait = options.signInWait;
        if (options.fakeAccount)
            services.account = account;
        controller.link->pid = 4242;
        vc = std::make_unique<ViewController>(window.get(), delegate.get(), std::move(services));
    }

    ~Fixture() {
        vc.reset();
        window.reset();
        delegate.reset();
        // Leaves PVAPI a client that answers nothing, and joins the fake service's threads.
        idleAccountClient();
        http.reset();
    }

    // A fresh fake account service in PVAPI's environment; the one before it is dropped after its
    // answers have all been given (its threads joined), so every answer so far has been posted.
    void installService() {
        auto previous = std::move(http);
        http = std::make_shared<app::fakes::FakeHttpClient>([this](const app::HttpRequest& r) {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            ServiceScript current;
            {
                std::lock_guard lock(scriptMutex);
                current = script;
            }
            return current(body.value(QStringLiteral("action")).toString(), body);
        });
        useAccountClient(http);

        previous.reset();  // joins its threads
    }
    void drainService() {
        for (const auto& r : http->requests())
            drainedActions << QJsonDocument::fromJson(r.body).object().value("action").toString();
        installService();
    }

    void setScript(ServiceScript s) {
        std::lock_guard lock(scriptMutex);
        script = std::move(s);
    }

    // Keeps a signed-in user's name and secret, as a sign-in with "next" on leaves them.
    void storeCredentials(const QString& name, const QString& secret) {
        auto user = std::make_shared<app::PVUserModel>();
        user->setUsername(name);
        user->setSecret(secret);
        user->setNext(true);
        appModel->setCurrentUser(user);
        appModel->setCurrentUser(nullptr);
    }

    std::shared_ptr<app::PVUserModel> signIn(const QString& name = QStringLiteral("alice@corp")) {
        auto user = app::PVUserModel::fromLoginAnswer(loginAnswer(name, true));
        appModel->setCurrentUser(user);
        return user;
    }

    // viewDidLoad, the first screen and the window shown, as the program starts.
    void start() {
        vc->viewDidLoad();
        vc->viewWillAppear();
        delegate->showMainVC();
        settle();
    }

    // Runs what is due now, on the main thread and in the fake workers.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            controller.settle();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    void advance(std::chrono::milliseconds step) {
        settle();
        controller.scheduler->advance(step);
        settle();
    }
    // Settles until pred holds (answers of the fake account service come on its own threads).
    bool waitUntil(const std::function<bool()>& pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            settle();
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    size_t requestsFor(const QString& action) const {
        size_t n = drainedActions.count(action);
        for (const auto& r : http->requests())
            n += QJsonDocument::fromJson(r.body).object().value("action").toString() == action;
        return n;
    }

    // A signed-in user on the main screen, as after a sign-in.
    void startOnMainScreen() {
        signIn();
        start();
        vc->switchToMainView(appModel->currentUser());
        settle();
    }

    template <typename T>
    T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }

    void setHelperReady(bool ready) {
        vc->connectHelp()->setXpcStatus(ready ? app::WQXPCStatusReady : app::WQXPCStatusStarting);
        settle();
    }

    QTemporaryDir autostart;
    ControllerFixture controller;
    std::mutex scriptMutex;
    ServiceScript script;
    std::shared_ptr<app::fakes::FakeHttpClient> http;
    std::shared_ptr<FakeAccountService> account = std::make_shared<FakeAccountService>();
    std::unique_ptr<app::PVAppModel> appModel;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<QVWindow> window;
    std::unique_ptr<ViewController> vc;
    std::vector<QUrl> openedUrls;
    QStringList drainedActions;
    int terminations = 0;
};

// The text shown in the tips line, or nothing when it is hidden.
inline std::optional<QString> shownTip(const Fixture& f) {
    QLabel* label = f.vc->tipsLable();
    if (!label || label->isHidden())
        return std::nullopt;
    return label->text();
}

}  // namespace quorvane::ui::testing
