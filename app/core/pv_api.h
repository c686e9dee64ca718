// The application's client of the account service (signed JSON requests by HTTPS POST), the device
// identity it sends, and the usage report. Class-level methods only; every method may be called
// from any thread. Completions run on the HTTP client's worker thread, never on the main thread,
// exactly once per request, with either the answer or an error.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "account_service_error.h"
#include "device_information.h"
#include "http_client.h"
#include "reachability_monitor.h"
#include "request_signing.h"

namespace quorvane::app {

class PVAPI {
 public:
    PVAPI() = delete;

    using Parameters = request_signing::Parameters;
    // answer is set on success, error on failure; never both.
    using Completion = std::function<void(const std::optional<QJsonObject>& answer,
                                          const std::optional<AccountServiceError>& error)>;
    using TrackCompletion = std::function<void(const std::optional<QJsonValue>& data,
                                               const std::optional<AccountServiceError>& error)>;
    using ResultHandler = std::function<void(HttpResult)>;

    // What the client works with. The default comes from the build's settings, the process's
    // ServiceEndpoints, QtHttpClient, LinuxDeviceInformation and the system locale.
    struct Environment {
        std::shared_ptr<HttpClient> http;
        std::shared_ptr<DeviceInformation> device;
        QUrl apiBaseUrl;
        QString usageTrackHost;
        QByteArray signingKey;
        std::function<QString()> preferredLanguage;  // the first preferred language tag
        // Makes the watch of net_change_block; none makes that call do nothing.
        std::function<std::unique_ptr<ReachabilityMonitor>()> makeReachability;
    };
    // The service's addresses, signing key and language; the HTTP client, the device and the
    // reachability watch are the platform's to add. Until one is set, requests fail at once as a
    // transport failure and the device is unknown.
    static Environment defaultEnvironment();
    // Replaces the environment: the application's start-up, and tests.
    static void setEnvironment(Environment environment);
    static std::shared_ptr<const Environment> environment();

    // ---- actions
    static void login_username(const QString& username, const QString& password,
                               const QString& code, const QString& totp, const QString& u2f,
                               Completion completion);
    static void login_username(const QString& username, const QString& secret,
                               Completion completion);
    static void initConnectSesssion_new_username(const QString& username, const QString& secret,
                                                 const QString& pubKey, const QString& connectToken,
                                                 Completion completion);
    static void checkConnection_username(const QString& username, const QString& secret,
                                         Completion completion);
    static void check_version_completion(Completion completion);
    static void signup_sendcode_phone(const QString& phone, const QString& groupname,
                                      Completion completion);
    static void signup_checkcode_phone(const QString& phone, const QString& code,
                                       const QString& groupname, Completion completion);
    static void signup_username(const QString& username, const QString& nickname,
                                const QString& comment, const QString& password,
                                Completion completion);
    static void reset_sendcode_username(const QString& username, Completion completion);
    static void resetPassword_username(const QString& username, const QString& code,
                                       Completion completion);
    static void setNewPassword_username(const QString& username, const QString& newPassword,
                                        Completion completion);
    static void settotp_username(const QString& username, const QString& totp,
                                 Completion completion);
    static void setu2f_username(const QString& username, const QString& newu2f,
                                Completion completion);
    static void initConnectSesssion_username(const QString& username, const QString& secret,
                                             const QString& connectToken, Completion completion);
    static void sendcode_phone(const QString& phone, const QString& groupname,
                               Completion completion);
    static void sendcode(const QString& user, Completion completion);

    // ---- shared machinery
    static std::shared_ptr<HttpClient> sharedManager();
    // The request for a parameter dictionary: "language", a fresh "nonce" and "sign" added.
    static HttpRequest set_authentication_with_request(const Parameters& parameters);
    static QString sortedDictionary(const Parameters& parameters);
    // The handler that judges an answer into completion (posting "QVTokennError" first when the
    // refusal asks to sign in again).
    static ResultHandler TaskBlockWithCompletion(Completion completion);
    static QString random32LittleString();
    static QString random32BigString();
    static QString version();
    // The time-out of every request sent through sharedManager (5 seconds until set): the window
    // in which its answer must make progress (HttpRequest::timeout).
    static void setTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds requestTimeout();

    // ---- network watch
    // Starts watching the network (replacing an earlier watch) and calls block on the main
    // thread with the kind of network now and after every change: "Unknown", "NotReachable",
    // "WWAN" or "WiFi".
    static void net_change_block(std::function<void(const QString&)> block);
    static QString networkKindText(NetworkReachability reachability);

    // ---- device identity
    static QString deviceType();
    static QString deviceUdid();

    // ---- usage report
    // d: the texts "group", "isp", "time", "result". At most one report is in the HTTP client at a
    // time (UsageReportPlace): a report while another is under way is dropped, nothing is sent and
    // its completion is not called, as when the device text has no "/".
    static void utun_cost_time(const QMap<QString, QString>& d, TrackCompletion completion);
    // The ceiling of a report (its window is requestTimeout). The report is a one-line GET with an
    // answer of some 100 bytes that nobody reads: connection, TLS and answer take four or five
    // round trips, so 10 s is room for round trips of 2 s, and a report keeps its place no longer.
    static constexpr std::chrono::milliseconds kUsageReportCeiling{10000};
    static HttpRequest set_tun_with_request(const QUrl& url);
    static ResultHandler TaskBlockWithTuneCompletion(TrackCompletion completion);
    // The report's URL, each query value percent-encoded on its own; none when deviceType has no
    // "/".
    static std::optional<QUrl> usageTrackUrl(const QString& host, const QString& deviceTypeText,
                                             const QMap<QString, QString>& d);

 private:
    static void send(Parameters parameters, Completion completion);
    // Sends through the environment's HTTP client; without one, handler gets a transport failure.
    static void sendThroughEnvironment(HttpRequest request, ResultHandler handler);
};

}  // namespace quorvane::app
