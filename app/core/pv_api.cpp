/*
 * Holds the process-wide environment of the account client and turns parameter dictionaries into
 * signed requests. An action's parameters pass through send, which signs them, wraps the
 * completion in a handler that judges the answer, and gives both to the environment's HTTP client.
 * Methods take a shared snapshot of the environment, so replacing it does not pull it away from a
 * call in progress.
 */
#include "pv_api.h"

#include <quorvane/build_config.h>

#include <QLocale>
#include <QMutex>

#include "answer_judge.h"
#include "device_identity.h"
#include "service_endpoints.h"
#include "token_error_notifier.h"
#include "utils_help.h"

namespace quorvane::app {

namespace {

// mutex guards the pointer, not the Environment behind it, which is const and may be read without
// the lock.
struct EnvironmentHolder {
    QMutex mutex;
    std::shared_ptr<const PVAPI::Environment> current;
};

EnvironmentHolder& holder() {
    static EnvironmentHolder h;
    return h;
}

}  // namespace

PVAPI::Environment PVAPI::defaultEnvironment() {
    const ServiceEndpoints& endpoints = ServiceEndpoints::current();
    Environment e;
    e.apiBaseUrl = endpoints.apiBaseUrl;
    e.usageTrackHost = endpoints.usageTrackHost;
    e.signingKey = QByteArray(QUORVANE_REQUEST_SIGNING_KEY);
    e.preferredLanguage = [] {
        // The lambda asks the system locale anew on each call, so a later language change reaches
        // the next request.
        const QStringList languages = QLocale::system().uiLanguages();
        return languages.isEmpty() ? QString() : languages.front();
    };
    return e;
}

void PVAPI::setEnvironment(Environment environment) {
    auto next = std::make_shared<const Environment>(std::move(environment));
    std::shared_ptr<const Environment> previous;
    {
        EnvironmentHolder& h = holder();
        QMutexLocker lock(&h.mutex);
        previous = std::exchange(h.current, std::move(next));
    }
    // previous (and its HTTP client) goes away here, outside the lock.
}

std::shared_ptr<const PVAPI::Environment> PVAPI::environment() {
    EnvironmentHolder& h = holder();
    QMutexLocker lock(&h.mutex);
    // Built on first use with the lock held. QMutex is not recursive by default, so
    // defaultEnvironment must not call environment() or setEnvironment().
    if (!h.current)
        h.current = std::make_shared<const Environment>(defaultEnvironment());
    return h.current;
}

std::shared_ptr<HttpClient> PVAPI::sharedManager() {
    // The returned pointer keeps the client alive even if setEnvironment replaces the environment
    // meanwhile.
    return environment()->http;
}

QString PVAPI::version() {
    return QStringLiteral("1.1.3");
}
QString PVAPI::random32LittleString() {
    return request_signing::randomLowerLetters32();
}
QString PVAPI::random32BigString() {
    return request_signing::randomUpperLetters32().toLower();
}
QString PVAPI::sortedDictionary(const Parameters& parameters) {
    return request_signing::signingString(parameters);
}

HttpRequest PVAPI::set_authentication_with_request(const Parameters& parameters) {
    const auto env = environment();
    // The caller's dictionary stays unchanged; a "language" or "nonce" it already holds is
    // replaced in the copy when a new value is inserted.
    Parameters copy = parameters;
    const QString firstLanguage = env->preferredLanguage ? env->preferredLanguage() : QString();
    if (const auto language = request_signing::languageFor(firstLanguage)) {
        copy.insert(QStringLiteral("language"), *language);
    }
    copy.insert(QStringLiteral("nonce"), random32LittleString());
    // The signing text is taken after "language" and "nonce" are in, so the signature covers both,
    // and before "sign" is added. A parameter inserted below this line would be sent unsigned.
    const QString signing = request_signing::signingString(copy);
    copy.insert(QStringLiteral("sign"),
                UtilsHelp::yl_hmacSHA256(signing, QString::fromUtf8(env->signingKey)));
    HttpRequest request;
    request.url = env->apiBaseUrl;
    request.method = "POST";
    request.timeout = requestTimeout();
    request.body = request_signing::jsonBody(copy);
    return request;
}

PVAPI::ResultHandler PVAPI::TaskBlockWithCompletion(Completion completion) {
    return [completion = std::move(completion)](HttpResult result) {
        // With an empty completion the answer is not judged at all, so no sign-in notice is posted
        // either.
        if (!completion)
            return;
        const auto outcome = answer_judge::judgeAccountAnswer(result);
        if (outcome.signInAgain && outcome.error) {
            TokenErrorNotifier::instance().post(outcome.error->userInfo);
        }
        completion(outcome.answer, outcome.error);
    };
}

void PVAPI::send(Parameters parameters, Completion completion) {
    HttpRequest request = set_authentication_with_request(parameters);
    sendThroughEnvironment(std::move(request), TaskBlockWithCompletion(std::move(completion)));
}

void PVAPI::sendThroughEnvironment(HttpRequest request, ResultHandler handler) {
    if (const auto http = sharedManager()) {
        http->send(std::move(request), std::move(handler));
        return;
    }
    // Without a client the handler runs right here, on the caller's thread and before this method
    // returns, so a caller must not hold a lock its completion needs. The made-up result takes the
    // same path through the judge as a real one.
    HttpResult none;
    none.transportFailed = true;
    none.errorDomain = QStringLiteral("HttpClient");
    none.errorCode = -1;
    none.errorText = QStringLiteral("no HTTP client is set up");
    handler(std::move(none));
}

QString PVAPI::deviceType() {
    const auto env = environment();
    return env->device ? device_identity::deviceType(*env->device) : QString();
}
QString PVAPI::deviceUdid() {
    const auto env = environment();
    return env->device ? device_identity::deviceUdid(*env->device) : QString();
}

}  // namespace quorvane::app
