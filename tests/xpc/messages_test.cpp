/*
 * Checks how JSON messages turn into method calls and back. A message builder produces the JSON,
 * dispatchToHelper or dispatchToClient picks the method from its "call" text and checks the
 * arguments, and a recording object shows what was reached. Version requests also travel back: the
 * helper answers through a callback, and parseVersionReply reads the resulting message. Hello
 * messages are parsed directly, without a dispatcher.
 */
#include "xpc/messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvane::xpc {
namespace {

using nlohmann::json;

// Notes each call under its wire name, trailing colon included, so one list shows both which
// methods ran and in what order.
struct RecordingHelper : HelperToolProtocol {
    std::vector<std::string> calls;
    json lastDictionary;
    // Kept instead of being called at once, so a test can answer after dispatch has returned. It
    // stays empty until a version request arrives.
    VersionReply reply;
    void connect(const json& dic) override {
        calls.push_back("connect:");
        lastDictionary = dic;
    }
    void disconnect() override { calls.push_back("disconnect"); }
    void stop() override { calls.push_back("stop"); }
    void wakeup_notify() override { calls.push_back("wakeup_notify"); }
    void network_notify() override { calls.push_back("network_notify"); }
    void getVersionwithReply(VersionReply r) override {
        calls.push_back("getVersionwithReply:");
        reply = std::move(r);
    }
};

// Keeps the received arguments themselves, so a test can check their values as well as how many
// calls got through.
struct RecordingClient : ClientProtocol {
    std::vector<int64_t> codes;
    std::vector<json> logs;
    void connectStaute(int64_t code) override { codes.push_back(code); }
    void connectDic(const json& dic) override { logs.push_back(dic); }
};

TEST(Messages, EveryHelperCallReachesItsMethod) {
    RecordingHelper helper;
    const json dic{{"dns", "10.0.0.1"}, {"username", "u"}};
    for (const json& message : {connectMessage(dic), disconnectMessage(), stopMessage(),
                                wakeupNotifyMessage(), networkNotifyMessage()}) {
        // These calls have no answer, so they dispatch without a reply sender.
        EXPECT_EQ(dispatchToHelper(message, helper, nullptr), DispatchResult::Dispatched);
    }
    EXPECT_THAT(helper.calls, testing::ElementsAre("connect:", "disconnect", "stop",
                                                   "wakeup_notify", "network_notify"));
    EXPECT_EQ(helper.lastDictionary, dic);
}

TEST(Messages, VersionReplyCarriesTheRequestId) {
    RecordingHelper helper;
    json sent;
    // The dispatcher ties the id 42 and this sender together in the callback it gives the helper.
    // Nothing is sent until that callback runs, and sent is captured by reference, so it must
    // outlive the stored callback.
    ASSERT_EQ(dispatchToHelper(getVersionMessage(42), helper, [&](json r) { sent = r; }),
              DispatchResult::Dispatched);
    ASSERT_TRUE(helper.reply);
    // The helper supplies only the strings; the id comes from the request, which is how the answer
    // is matched to its question.
    helper.reply({"1.0", "66"});
    EXPECT_EQ(sent, json::parse(R"({"reply":42,"result":["1.0","66"]})"));
    const auto fields = parseVersionReply(sent);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->id, 42);
    EXPECT_THAT(fields->result, testing::ElementsAre("1.0", "66"));
}

TEST(Messages, ANullDictionaryReachesConnectAsMissing) {
    RecordingHelper helper;
    // Null is accepted where a string such as "dic" gives BadArguments, so an implementation of
    // connect has to cope with a null dictionary.
    EXPECT_EQ(dispatchToHelper(connectMessage(nullptr), helper, nullptr),
              DispatchResult::Dispatched);
    EXPECT_TRUE(helper.lastDictionary.is_null());
}

TEST(Messages, MalformedHelperCallsAreRefusedWithoutSideEffects) {
    // The result shows how far a message got. NotACall means "call" is missing or not text,
    // UnknownCall means the helper has no such method, even if the client does, and BadArguments
    // means the name matched but the rest did not. connect: takes exactly one argument. The id
    // must be an integer, and 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit value.
    const struct {
        const char* text;
        DispatchResult result;
    } cases[] = {
        {R"({})", DispatchResult::NotACall},
        {R"({"call":5})", DispatchResult::NotACall},
        {R"({"reply":1,"result":[]})", DispatchResult::NotACall},
        {R"({"call":"xpc_connect"})", DispatchResult::UnknownCall},
        {R"({"call":"connectStaute:","args":[1]})", DispatchResult::UnknownCall},
        {R"({"call":"connect:"})", DispatchResult::BadArguments},
        {R"({"call":"connect:","args":"x"})", DispatchResult::BadArguments},
        {R"({"call":"connect:","args":[]})", DispatchResult::BadArguments},
        {R"({"call":"connect:","args":["dic"]})", DispatchResult::BadArguments},
        {R"({"call":"connect:","args":[{},{}]})", DispatchResult::BadArguments},
        {R"({"call":"getVersionwithReply:"})", DispatchResult::BadArguments},
        {R"({"call":"getVersionwithReply:","id":"7"})", DispatchResult::BadArguments},
        {R"({"call":"getVersionwithReply:","id":1.5})", DispatchResult::BadArguments},
        {R"({"call":"getVersionwithReply:","id":18446744073709551615})",
         DispatchResult::BadArguments},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new helper for each case keeps the empty-list check tied to that message alone.
        RecordingHelper helper;
        EXPECT_EQ(dispatchToHelper(json::parse(c.text), helper, nullptr), c.result);
        EXPECT_TRUE(helper.calls.empty());
    }
}

TEST(Messages, ClientCallsAndTheirMalformedForms) {
    RecordingClient client;
    EXPECT_EQ(dispatchToClient(connectStauteMessage(-1000), client), DispatchResult::Dispatched);
    EXPECT_EQ(dispatchToClient(connectDicMessage({{"msg", "进程结束"}}), client),
              DispatchResult::Dispatched);
    EXPECT_THAT(client.codes, testing::ElementsAre(-1000));
    ASSERT_EQ(client.logs.size(), 1u);
    EXPECT_EQ(client.logs[0]["msg"], "进程结束");

    // 1.0 parses as a floating-point number, so it is refused although its value is whole.
    for (const char* text :
         {R"({"call":"connectStaute:","args":["1"]})", R"({"call":"connectStaute:","args":[1.0]})",
          R"({"call":"connectStaute:"})", R"({"call":"connectDic:","args":["msg"]})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(dispatchToClient(json::parse(text), client), DispatchResult::BadArguments);
    }
    // A helper method name means nothing to the client, so the two directions do not share their
    // calls.
    EXPECT_EQ(dispatchToClient(json::parse(R"({"call":"stop"})"), client),
              DispatchResult::UnknownCall);
    // Still only the -1000 from above, so none of the refused messages reached connectStaute.
    EXPECT_EQ(client.codes.size(), 1u);
}

TEST(Messages, HelloCarriesThePid) {
    EXPECT_EQ(helloMessage(1234), json::parse(R"({"hello":{"pid":1234}})"));
    EXPECT_EQ(parseHello(helloMessage(1234)), 1234);
    // The parsers return an empty result for a wrong type instead of throwing: first a hello that
    // is not an object, then a reply id given as text.
    EXPECT_FALSE(parseHello(json::parse(R"({"hello":5})")));
    EXPECT_FALSE(parseVersionReply(json::parse(R"({"reply":"1","result":[]})")));
}

}  // namespace
}  // namespace quorvane::xpc
