// Judging account-service and usage-report answers, and the order and thread of the completion.
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <atomic>
#include <future>

#include "answer_judge.h"
#include "fake_http_client.h"
#include "fixed_device_information.h"
#include "pv_api.h"
#include "token_error_notifier.h"

using namespace quorvane::app;
using fakes::answer;
using fakes::transportFailure;

namespace {

// What a row expects from the judge. For a successful row just ok and signInAgain count, since
// domain, code and description are compared when there is an error.
struct Expect {
    bool ok;
    QString domain;
    int code;
    QString description;  // checked when not null
    bool signInAgain;
};

}  // namespace

// Feeds ready-made results straight into the judge, without network or threads, so each row shows
// one decision in isolation.
TEST(AnswerJudge, AccountServiceTable) {
    // The bytes FF and FE cannot occur in UTF-8. The judge then has no text to quote, so the
    // expected description ends right after "ret=".
    const QByteArray notUtf8("\xff\xfe{}", 4);
    struct Case {
        const char* name;
        HttpResult result;
        Expect expect;
    };
    // The rows fix the order of the decisions. A transport failure comes first and keeps its own
    // code and text. Unreadable JSON gives -100 whatever the status, as 404 with plain text shows.
    // Then a status other than 200 takes its code from the body: "403 forbidden" gives 403, and
    // 502 without a body gives 0, not 502. At 200, ok must be true or 1. An empty body counts as
    // an empty object, and an array passes as JSON but is refused, while the scalar 42 is
    // unreadable. The search for "login again" is case-sensitive and needs a text msg.
    const Case cases[] = {
        {"transport failure as it comes",
         transportFailure(99, "Connection refused"),
         {false, "QNetworkReply", 99, "Connection refused", false}},
        {"stall (client time-out)",
         transportFailure(5, "Operation canceled"),
         {false, "QNetworkReply", 5, QString(), false}},
        {"plain text at 200",
         answer(200, "hello"),
         {false, "QV", -100, QStringLiteral("返回数据 json 化失败, ret=hello"), false}},
        {"not UTF-8",
         answer(200, notUtf8),
         {false, "QV", -100, QStringLiteral("返回数据 json 化失败, ret="), false}},
        {"JSON scalar", answer(200, "42"), {false, "QV", -100, QString(), false}},
        {"status 500 with code and message",
         answer(500, R"({"code":500,"message":"busy"})"),
         {false, "QV", 500, QStringLiteral("请求返回码非 200, msg=busy"), false}},
        {"status 403 with text code",
         answer(403, R"({"code":"403 forbidden"})"),
         {false, "QV", 403, QStringLiteral("请求返回码非 200, msg=(null)"), false}},
        {"status 502 without body",
         answer(502, ""),
         {false, "QV", 0, QStringLiteral("请求返回码非 200, msg=(null)"), false}},
        {"status 404 with non-JSON body",
         answer(404, "Not found"),
         {false, "QV", -100, QString(), false}},
        {"status 500 with code of wrong type",
         answer(500, R"({"code":{"x":1},"message":7})"),
         {false, "QV", 0, QStringLiteral("请求返回码非 200, msg=(null)"), false}},
        {"ok true", answer(200, R"({"ok":true,"msg":"fine"})"), {true, {}, 0, {}, false}},
        {"ok 1", answer(200, R"({"ok":1})"), {true, {}, 0, {}, false}},
        {"ok 0",
         answer(200, R"({"ok":0,"msg":"no"})"),
         {false, "QVTokennError", -120, QString(), false}},
        {"ok as text is not true",
         answer(200, R"({"ok":"true"})"),
         {false, "QVTokennError", -120, QString(), false}},
        {"refusal without sign-in again",
         answer(200, R"({"ok":false,"msg":"wrong password","code":"BAD"})"),
         {false, "QVTokennError", -120, QString(), false}},
        {"refusal with login again",
         answer(200, R"({"ok":false,"msg":"please login again now"})"),
         {false, "QVTokennError", -120, QString(), true}},
        {"refusal with Login again (capital)",
         answer(200, R"({"ok":false,"msg":"Please Login again"})"),
         {false, "QVTokennError", -120, QString(), false}},
        {"refusal in Chinese",
         answer(200, R"({"ok":false,"msg":"会话过期，请重新登录"})"),
         {false, "QVTokennError", -120, QString(), true}},
        {"msg of wrong type",
         answer(200, R"({"ok":false,"msg":["login again"]})"),
         {false, "QVTokennError", -120, QString(), false}},
        {"array answer", answer(200, "[1,2]"), {false, "QVTokennError", -120, QString(), false}},
        {"200 without body", answer(200, ""), {false, "QVTokennError", -120, QString(), false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = answer_judge::judgeAccountAnswer(c.result);
        EXPECT_EQ(out.answer.has_value(), c.expect.ok);
        // Two flags that differ mean that exactly one of answer and error is set, neither both nor
        // none.
        EXPECT_NE(out.answer.has_value(), out.error.has_value());
        // Checked for every row, because the domain and code -120 are the same with and without
        // the request to sign in again.
        EXPECT_EQ(out.signInAgain, c.expect.signInAgain);
        if (out.error) {
            EXPECT_EQ(out.error->domain, c.expect.domain);
            EXPECT_EQ(out.error->code, c.expect.code);
            // A null QString leaves the text unchecked. An empty but non-null one would be
            // compared, so rows without a fixed text use QString().
            if (!c.expect.description.isNull()) {
                EXPECT_EQ(out.error->description, c.expect.description);
            }
        }
    }
}

// Callers read members the judge itself has no use for, so the answer must reach them uncut, as
// the answer after a success and as userInfo after a refusal.
TEST(AnswerJudge, SuccessAndRefusalCarryTheWholeAnswer) {
    const auto ok =
        answer_judge::judgeAccountAnswer(answer(200, R"({"ok":true,"msg":"m","x":[1]})"));
    ASSERT_TRUE(ok.answer);
    EXPECT_EQ(ok.answer->value("msg").toString(), QStringLiteral("m"));
    EXPECT_EQ(ok.answer->value("x").toArray().size(), 1);
    // The sign-in steps depend on this: "code" names the next step, and "qrcode" must come along
    // with it.
    const auto refused = answer_judge::judgeAccountAnswer(
        answer(200, R"({"ok":false,"msg":"bind","code":"SET NEW TOTP TOKEN","qrcode":"q1"})"));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->userInfo.value("code").toString(),
              QStringLiteral("SET NEW TOTP TOKEN"));
    EXPECT_EQ(refused.error->userInfo.value("qrcode").toString(), QStringLiteral("q1"));
    EXPECT_EQ(refused.error->userInfo.value("msg").toString(), QStringLiteral("bind"));
}

// The conversion is lenient. 12.9 loses its fraction, " 42abc" skips the space and stops at the
// first letter, 1e20 is cut to the largest int, and a text without digits, an object or an absent
// member gives 0.
TEST(AnswerJudge, IntegerMember) {
    const QJsonObject o =
        QJsonDocument::fromJson(
            R"({"n":12.9,"t":" 42abc","neg":"-7","none":"abc","big":1e20,"obj":{}})")
            .object();
    EXPECT_EQ(answer_judge::integerMember(o, "n"), 12);
    EXPECT_EQ(answer_judge::integerMember(o, "t"), 42);
    EXPECT_EQ(answer_judge::integerMember(o, "neg"), -7);
    EXPECT_EQ(answer_judge::integerMember(o, "none"), 0);
    EXPECT_EQ(answer_judge::integerMember(o, "big"), std::numeric_limits<int>::max());
    EXPECT_EQ(answer_judge::integerMember(o, "obj"), 0);
    EXPECT_EQ(answer_judge::integerMember(o, "absent"), 0);
}

// The usage report has rules of its own: the number 200 in "code" decides about success, not an
// "ok" member, and its errors use other domains.
TEST(AnswerJudge, UsageReportTable) {
    struct Case {
        const char* name;
        HttpResult result;
        bool ok;
        QString domain;
        int code;
        QString description;
    };
    // With status 200, a body code other than 200 always becomes -50 here: 401 is not passed on,
    // just its message, and a missing message is replaced by a fixed text. With status 503 the
    // code from the body is kept.
    const Case cases[] = {
        {"code 200 gives data",
         answer(200, R"({"code":200,"message":"ok","data":{"n":1}})"),
         true,
         {},
         0,
         {}},
        {"no code, no message", answer(200, R"({})"), false, "KX", -50, QStringLiteral("未知错误")},
        {"code not 200", answer(200, R"({"code":401,"message":"nope"})"), false, "KX", -50,
         QStringLiteral("nope")},
        {"non-200 status", answer(503, R"({"code":503,"message":"later"})"), false, "com.Pavrin",
         503, QStringLiteral("请求返回码非 200, msg=later")},
        {"not JSON", answer(200, "oops"), false, "PV", -100,
         QStringLiteral("返回数据 json 化失败, ret=oops")},
        {"transport", transportFailure(3, "Host not found"), false, "QNetworkReply", 3,
         QStringLiteral("Host not found")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = answer_judge::judgeUsageAnswer(c.result);
        EXPECT_EQ(out.data.has_value(), c.ok);
        EXPECT_NE(out.data.has_value(), out.error.has_value());
        if (out.error) {
            EXPECT_EQ(out.error->domain, c.domain);
            EXPECT_EQ(out.error->code, c.code);
            // Every error row fixes its text, so unlike the account table there is no exception
            // for a null description.
            EXPECT_EQ(out.error->description, c.description);
        }
    }
    // The table checks just that data is present. This one looks inside it and also shows that a
    // success needs no "message".
    const auto out = answer_judge::judgeUsageAnswer(answer(200, R"({"code":200,"data":{"n":1}})"));
    EXPECT_EQ(out.data->toObject().value("n").toInt(), 1);
}

// The handler posts "QVTokennError" on the completion's thread before the completion, and runs the
// completion once, off the main thread.
TEST(AnswerJudge, NotificationComesFirstAndCompletionRunsOnceOffTheMainThread) {
    // The fake client picks its answer from the request body, where the user name appears as text.
    // One run thus asks to sign in again and the other is a plain refusal.
    auto http = std::make_shared<fakes::FakeHttpClient>([](const HttpRequest& r) {
        if (r.body.contains("relogin"))
            return answer(200, R"({"ok":false,"msg":"please login again"})");
        return answer(200, R"({"ok":false,"msg":"no"})");
    });
    PVAPI::Environment e;
    e.http = http;
    e.device = std::make_shared<fakes::FixedDeviceInformation>();
    e.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:1/aaa/"));
    e.signingKey = "k";
    // PVAPI is used through static functions, so the environment must be complete and installed
    // before the first request below.
    PVAPI::setEnvironment(e);

    std::atomic<int> notified{0};
    // A common counter puts the events in sequence: in the first run the notification takes 0 and
    // the completion 1, and in the second run the completion takes 2.
    std::atomic<int> order{0};
    std::atomic<int> notifiedAt{-1};
    auto connection = QObject::connect(
        &TokenErrorNotifier::instance(), &TokenErrorNotifier::tokenError,
        &TokenErrorNotifier::instance(),
        [&](const QJsonObject& a) {
            EXPECT_EQ(a.value("msg").toString(), QStringLiteral("please login again"));
            notifiedAt = order++;
            ++notified;
        },
        Qt::DirectConnection);

    // Remembered here for comparison inside the completion, which has to run on another thread.
    QThread* const mainThread = QCoreApplication::instance()->thread();
    for (const char* user : {"relogin", "plain"}) {
        // State of a single request. Calls are counted separately because a promise accepts one
        // value and would throw at a second.
        struct Run {
            std::atomic<int> calls{0};
            std::promise<int> done;
        };
        // Shared with the completion, so that a late call would still find valid memory.
        auto run = std::make_shared<Run>();
        auto finished = run->done.get_future();
        PVAPI::reset_sendcode_username(
            QString::fromLatin1(user),
            [run, mainThread, &order](const auto& answerIn, const auto& error) {
                EXPECT_NE(QThread::currentThread(), mainThread);
                EXPECT_FALSE(answerIn);
                ASSERT_TRUE(error);
                EXPECT_EQ(error->code, -120);
                // The place in the sequence is taken before the promise is set, because the test
                // thread goes on as soon as that happens.
                const int at = order++;
                // Just the first call delivers its place. A further one would raise the counter
                // without touching the promise again.
                if (++run->calls == 1)
                    run->done.set_value(at);
            });
        const int completedAt = finished.get();
        EXPECT_EQ(run->calls.load(), 1) << user;
        if (QByteArray(user) == "relogin") {
            // The count matters for the next line: without a notification notifiedAt would still
            // be -1, and the comparison would pass by itself.
            EXPECT_EQ(notified.load(), 1);
            EXPECT_LT(notifiedAt.load(), completedAt);
        }
    }
    // Still one after both runs, so the plain refusal raised no notification.
    EXPECT_EQ(notified.load(), 1);
    // The lambda refers to locals of this test while its receiver lives on, so the connection must
    // end here.
    QObject::disconnect(connection);
}
