// Guarded dictionary writes and reads: what lands, what is removed, what stays.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "wmz_safe_set_remove.h"

using namespace quorvane::app;

// Puts both write functions through one table of cases, each on a fresh dictionary that already
// holds an old value under "k", then checks what safeValue reads back. The whole serialized object
// is compared, so a change to the neighbouring key fails a case as surely as a wrong "k".
TEST(WMZSafeSetRemove, WritesAndReads) {
    const QJsonValue absent(QJsonValue::Undefined);
    // Null is a JSON value that prints as null, while Undefined means no value at all; the cases
    // depend on the two staying distinct.
    const QJsonValue null(QJsonValue::Null);
    struct Case {
        const char* name;
        void (*write)(QJsonObject&, const QString&, const QJsonValue&);
        QJsonValue value;
        const char* after;  // the dictionary {"k":"old","other":1} after writing "k"
    };
    const Case cases[] = {
        {"set or remove: a value replaces", WMZSafeSetRemove::setValueOrRemove, QJsonValue(2),
         R"({"k":2,"other":1})"},
        {"set or remove: null is a value", WMZSafeSetRemove::setValueOrRemove, null,
         R"({"k":null,"other":1})"},
        {"set or remove: absent removes", WMZSafeSetRemove::setValueOrRemove, absent,
         R"({"other":1})"},
        {"safe set: a value replaces", WMZSafeSetRemove::safeSetValue, QJsonValue("new"),
         R"({"k":"new","other":1})"},
        {"safe set: null changes nothing", WMZSafeSetRemove::safeSetValue, null,
         R"({"k":"old","other":1})"},
        {"safe set: absent changes nothing", WMZSafeSetRemove::safeSetValue, absent,
         R"({"k":"old","other":1})"},
    };
    for (const auto& c : cases) {
        QJsonObject dictionary{{"k", "old"}, {"other", 1}};
        c.write(dictionary, QStringLiteral("k"), c.value);
        // QJsonObject keeps its keys sorted, so the compact text is stable: "k" comes before
        // "other" in each expected string.
        EXPECT_EQ(QJsonDocument(dictionary).toJson(QJsonDocument::Compact), QByteArray(c.after))
            << c.name;
    }
    const QJsonObject dictionary{{"k", "v"}};
    EXPECT_EQ(WMZSafeSetRemove::safeValue(dictionary, QStringLiteral("k")), QJsonValue("v"));
    EXPECT_TRUE(WMZSafeSetRemove::safeValue(dictionary, QStringLiteral("missing")).isUndefined());
    // No key at all reads the same as a missing key.
    EXPECT_TRUE(WMZSafeSetRemove::safeValue(dictionary, std::nullopt).isUndefined());
}
