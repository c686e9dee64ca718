// PVAPI's HTTP client against a hostile account service: redirects are never followed, and an
// answer that keeps coming a byte at a time ends at the request's time-out and frees its place.
#include <QNetworkReply>

#include "account_service_fixture.h"
#include "qstring_printer.h"

using namespace quorvane::app;
using fakes::AccountServiceFixture;
using fakes::CallResult;

namespace {

using Completion = PVAPI::Completion;

struct Report {
    std::optional<QJsonValue> data;
    std::optional<AccountServiceError> error;
};

// Sends a usage report for group; done runs on the client's thread.
void report(const QString& group, std::function<void(Report)> done) {
    PVAPI::utun_cost_time({{"group", group}, {"isp", "CTN"}, {"time", "1"}, {"result", "true"}},
                          [done = std::move(done)](const auto& data, const auto& error) {
                              done(Report{data, error});
                          });
}

struct RedirectCase {
    int status;
    const char* host;  // the redirect's host; empty: the host the request named
};

class RedirectTest : public AccountServiceFixture,
                     public ::testing::WithParamInterface<RedirectCase> {
 protected:
    QStringList serviceOptions() const override {
        QStringList options{QStringLiteral("--redirect"), QString::number(GetParam().status)};
        if (*GetParam().host)
            options << QStringLiteral("--redirect-host") << QString::fromLatin1(GetParam().host);
        return options;
    }
};

}  // namespace

// A sign-in answered with a redirect, to another host name or to the same address: the one request
// arrives, nothing follows it (the password goes nowhere else), and the caller gets a transport
// failure that names the status. The usage report (a GET) is treated alike.
TEST_P(RedirectTest, IsATransportFailureAndNotFollowed) {
    const int status = GetParam().status;
    const CallResult signIn = call([](Completion c) {
        PVAPI::login_username(QStringLiteral("demo@quorvane.test"), QStringLiteral("demo-pass"),
                              QString(), QString(), QString(), std::move(c));
    });
    auto reported = std::make_shared<std::promise<Report>>();
    report(QStringLiteral("group.test"), [reported](Report r) { reported->set_value(r); });
    auto reportFuture = reported->get_future();
    ASSERT_EQ(reportFuture.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const Report usage = reportFuture.get();

    EXPECT_FALSE(signIn.answer);
    EXPECT_FALSE(usage.data);
    for (const auto& error : {signIn.error, usage.error}) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, QStringLiteral("QNetworkReply"));
        EXPECT_EQ(error->code, QNetworkReply::TooManyRedirectsError);
        EXPECT_TRUE(error->description.contains(QString::number(status)))
            << error->description.toStdString();
    }
    const QJsonArray log = requestLog();
    ASSERT_EQ(log.size(), 2);
    const QString here = QStringLiteral("127.0.0.1:%1").arg(port_);
    EXPECT_EQ(log.at(0).toObject().value("action").toString(), QStringLiteral("login"));
    EXPECT_EQ(log.at(0).toObject().value("host").toString(), here);
    EXPECT_EQ(log.at(1).toObject().value("kind").toString(), QStringLiteral("track"));
    EXPECT_EQ(log.at(1).toObject().value("host").toString(), here);
}

INSTANTIATE_TEST_SUITE_P(HostileService, RedirectTest,
                         ::testing::Values(RedirectCase{307, "localhost"},
                                           RedirectCase{302, "localhost"}, RedirectCase{307, ""},
                                           RedirectCase{302, ""}),
                         [](const auto& c) {
                             return std::to_string(c.param.status) +
                                    (*c.param.host ? "ToAnotherHost" : "ToTheSameHost");
                         });

class DribbleTest : public AccountServiceFixture {
 protected:
    void TearDown() override {
        PVAPI::setTimeout(std::chrono::seconds(5));
        AccountServiceFixture::TearDown();
    }
};

// Six answers dribbled a byte a second (five sign-ins and a usage report, more than the client
// runs at once), then an ordinary request. Bytes keep coming, but far below the floor, so each of
// the six fails at the end of its first window, and the seventh request goes out and succeeds well
// before the dribbled answers could have ended (about 30 seconds for the shortest).
TEST_F(DribbleTest, EveryRequestEndsAtItsLimitAndFreesItsPlace) {
    constexpr auto kLimit = std::chrono::seconds(2);
    PVAPI::setTimeout(kLimit);
    using Clock = std::chrono::steady_clock;
    struct Outcome {
        bool answered = false;
        std::optional<AccountServiceError> error;
        Clock::duration took{};
    };
    const auto start = Clock::now();
    std::vector<std::future<Outcome>> dribbled;
    auto signIn = [start](const QString& user) {
        auto done = std::make_shared<std::promise<Outcome>>();
        PVAPI::login_username(
            user, QStringLiteral("demo-pass"), QString(), QString(), QString(),
            [done, start](const auto& answer, const auto& error) {
                done->set_value(Outcome{answer.has_value(), error, Clock::now() - start});
            });
        return done->get_future();
    };
    for (int i = 0; i < 5; ++i)
        dribbled.push_back(signIn(QStringLiteral("dribble@quorvane.test")));
    {
        auto done = std::make_shared<std::promise<Outcome>>();
        report(QStringLiteral("dribble.test"), [done, start](Report r) {
            done->set_value(Outcome{r.data.has_value(), r.error, Clock::now() - start});
        });
        dribbled.push_back(done->get_future());
    }
    std::future<Outcome> ordinary = signIn(QStringLiteral("demo@quorvane.test"));

    ASSERT_EQ(ordinary.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    const Outcome normal = ordinary.get();
    EXPECT_TRUE(normal.answered) << (normal.error ? normal.error->description.toStdString() : "");
    for (size_t i = 0; i < dribbled.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(dribbled[i].wait_for(std::chrono::seconds(15)), std::future_status::ready);
        const Outcome o = dribbled[i].get();
        EXPECT_FALSE(o.answered);
        ASSERT_TRUE(o.error);
        EXPECT_EQ(o.error->domain, QStringLiteral("QNetworkReply"));
        EXPECT_EQ(o.error->code, QNetworkReply::TimeoutError) << o.error->description.toStdString();
        EXPECT_GE(o.took, kLimit);
        EXPECT_LT(o.took, std::chrono::seconds(15));
    }
    EXPECT_EQ(requestLog().size(), 7);
}

// A report host that answers 2 KiB every 2.5 s, above the floor in every window: five reports (as
// five connects and disconnects send them), then a sign-in. Only the first report is sent, the
// others are dropped without a completion; the sign-in is not kept waiting for a place; the report
// ends at its own ceiling, not the client's minute; after it a report is sent again.
class SlowReportHostTest : public AccountServiceFixture {};

TEST_F(SlowReportHostTest, ReportsHoldOnePlaceForTheirOwnCeiling) {
    using Clock = std::chrono::steady_clock;
    struct Ended {
        Report report;
        Clock::duration took{};
    };
    const auto start = Clock::now();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto first = std::make_shared<std::promise<Ended>>();
    for (int i = 0; i < 5; ++i) {
        report(QStringLiteral("slow.test"), [calls, first, start](Report r) {
            if (++*calls == 1)
                first->set_value(Ended{std::move(r), Clock::now() - start});
        });
    }
    auto ended = first->get_future();
    const CallResult signIn = call([](Completion c) {
        PVAPI::login_username(QStringLiteral("demo@quorvane.test"), QStringLiteral("demo-pass"),
                              QString(), QString(), QString(), std::move(c));
    });
    EXPECT_TRUE(signIn.answer);
    // It did not wait for the report's place: the report is still under way.
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const Ended slow = ended.get();
    ASSERT_TRUE(slow.report.error);
    EXPECT_EQ(slow.report.error->code, QNetworkReply::TimeoutError);
    EXPECT_EQ(slow.report.error->description, QStringLiteral("no whole answer within 10000 ms"));
    EXPECT_GE(slow.took, std::chrono::milliseconds(9900));
    EXPECT_LT(slow.took, std::chrono::seconds(15));

    auto again = std::make_shared<std::promise<Report>>();
    report(QStringLiteral("group.test"), [again](Report r) { again->set_value(std::move(r)); });
    auto answered = again->get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(answered.get().data);
    EXPECT_EQ(calls->load(), 1);
    int tracks = 0;
    for (const QJsonValue& entry : requestLog())
        tracks += entry.toObject().value("kind").toString() == QStringLiteral("track");
    EXPECT_EQ(tracks, 2);
}
