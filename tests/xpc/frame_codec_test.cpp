/*
 * Tests the frame codec by building frames, feeding them to a FrameDecoder and checking what comes
 * out. A frame is a four-byte length followed by a JSON object. A decoder gets bytes through feed
 * and is then asked with next, which reports Message, NeedMore or Failed. Frames the encoder would
 * not produce are assembled with frameOf, because encodeFrame refuses non-objects, writes compact
 * text and replaces invalid UTF-8.
 */
#include "xpc/frame_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::xpc {
namespace {

using nlohmann::json;

// Puts a length in front of any body, valid or not. The most significant byte comes first, so a
// 15-byte body gets the prefix 00 00 00 0f.
std::string frameOf(const std::string& body) {
    const auto n = static_cast<uint32_t>(body.size());
    // The braces pick the list-of-characters constructor, which keeps zero bytes. The casts are
    // required because narrowing to char is an error inside braces.
    std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                      static_cast<char>(n >> 8), static_cast<char>(n)};
    return frame + body;
}

TEST(FrameCodec, EncodesBigEndianLengthAndCompactBody) {
    const auto frame = encodeFrame(json{{"call", "stop"}});
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, frameOf(R"({"call":"stop"})"));
    // Valid JSON is not enough: a value that is not an object is refused here, just as the decoder
    // answers NotAnObject for one.
    EXPECT_FALSE(encodeFrame(json::array()));
    EXPECT_FALSE(encodeFrame(json("text")));
}

TEST(FrameCodec, RefusesToEncodeAboveTheLimitAndReplacesInvalidUtf8) {
    // The text alone fills the limit, so the ten bytes of {"msg":""} around it push the body over.
    EXPECT_FALSE(encodeFrame(json{{"msg", std::string(kMaxFrameBody, 'a')}}));
    // 0xff can never occur in UTF-8. The encoder swaps it for U+FFFD, bytes EF BF BD, so the
    // message still arrives instead of being rejected by the decoder as NotJson.
    const auto frame = encodeFrame(json{{"msg", std::string("a\xff")}});
    ASSERT_TRUE(frame);
    FrameDecoder decoder;
    decoder.feed(frame->data(), frame->size());
    json message;
    ASSERT_EQ(decoder.next(message), FrameDecoder::Status::Message);
    EXPECT_EQ(message["msg"], "a\xEF\xBF\xBD");
}

TEST(FrameCodec, DecodesFramesSplitAtEveryByte) {
    const json first{{"call", "connect:"}, {"args", {{{"dns", "10.0.0.1"}, {"名", "值"}}}}};
    const json second{{"call", "stop"}};
    const std::string stream = *encodeFrame(first) + *encodeFrame(second);
    FrameDecoder decoder;
    std::vector<json> received;
    for (char byte : stream) {
        decoder.feed(&byte, 1);
        json message;
        // Draining after every byte means next is mostly asked while a prefix or body is
        // incomplete. Those calls must leave the partial frame buffered and not fail.
        while (decoder.next(message) == FrameDecoder::Status::Message)
            received.push_back(message);
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], first);
    EXPECT_EQ(received[1], second);
    // Both frames must be fully consumed, prefixes included, with no bytes left behind.
    EXPECT_EQ(decoder.buffered(), 0u);
}

TEST(FrameCodec, DecodesSeveralFramesFromOneRead) {
    std::string stream;
    for (int i = 0; i < 100; ++i)
        stream += *encodeFrame(json{{"i", i}});
    FrameDecoder decoder;
    // All hundred frames arrive in one feed, so each next must take exactly one and leave the rest
    // in order. Once they are used up, the answer is NeedMore, not a failure.
    decoder.feed(stream.data(), stream.size());
    json message;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(decoder.next(message), FrameDecoder::Status::Message);
        EXPECT_EQ(message["i"], i);
    }
    EXPECT_EQ(decoder.next(message), FrameDecoder::Status::NeedMore);
}

TEST(FrameCodec, AcceptsJsonWhitespaceAroundTheObject) {
    // The prefix counts the whitespace too, so the body is longer than the object it holds.
    const std::string frame = frameOf(" \t\r\n{\"call\":\"stop\"} \t\r\n");
    FrameDecoder decoder;
    decoder.feed(frame.data(), frame.size());
    json message;
    ASSERT_EQ(decoder.next(message), FrameDecoder::Status::Message);
    EXPECT_EQ(message, json({{"call", "stop"}}));
}

TEST(FrameCodec, AcceptsABodyOfExactlyTheLimit) {
    const std::string prefix = R"({"msg":")";
    // The prefix text is 8 bytes and the closing quote and brace are 2, so kMaxFrameBody - 10
    // filler characters land exactly on the limit, which is inclusive.
    const std::string body = prefix + std::string(kMaxFrameBody - prefix.size() - 2, 'x') + "\"}";
    ASSERT_EQ(body.size(), kMaxFrameBody);
    const std::string frame = frameOf(body);
    FrameDecoder decoder;
    decoder.feed(frame.data(), frame.size());
    json message;
    EXPECT_EQ(decoder.next(message), FrameDecoder::Status::Message);
}

struct BadFrame {
    const char* name;
    std::string bytes;
    FrameError error;
};

TEST(FrameCodec, FailsOnMalformedFramesAndStaysFailed) {
    // The brackets balance, so depth is the only fault. The object around them adds one more
    // level.
    const std::string deep =
        std::string(kMaxNestingDepth + 1, '[') + std::string(kMaxNestingDepth + 1, ']');
    // The oversized cases carry a prefix and no body, so the decoder must refuse on the length
    // alone instead of waiting: 00 40 00 01 is 4194305, one more than 4 MiB. Bytes containing NUL
    // are given an explicit length or joined with a '\0' character, since a plain literal would be
    // cut at the first NUL.
    const BadFrame cases[] = {
        {"length above 4 MiB", std::string("\x00\x40\x00\x01", 4), FrameError::Oversized},
        {"length 0xffffffff", std::string("\xff\xff\xff\xff", 4), FrameError::Oversized},
        {"empty body", frameOf(""), FrameError::NotJson},
        {"truncated JSON", frameOf(R"({"call":)"), FrameError::NotJson},
        {"trailing garbage", frameOf(R"({"call":"stop"} x)"), FrameError::NotJson},
        {"NUL then garbage", frameOf(std::string(R"({"call":"stop"})") + '\0' + "garbage"),
         FrameError::NotJson},
        {"NUL then an object", frameOf(std::string(R"({"a":1})") + '\0' + R"({"b":2})"),
         FrameError::NotJson},
        {"trailing object", frameOf(R"({"a":1} {"b":2})"), FrameError::NotJson},
        {"byte-order mark", frameOf("\xEF\xBB\xBF{\"call\":\"stop\"}"), FrameError::NotJson},
        {"NUL inside a string", frameOf(std::string("{\"a\":\"x") + '\0' + "\"}"),
         FrameError::NotJson},
        {"invalid UTF-8", frameOf("{\"call\":\"\xc3\x28\"}"), FrameError::NotJson},
        {"array body", frameOf(R"(["stop"])"), FrameError::NotAnObject},
        {"number body", frameOf("5"), FrameError::NotAnObject},
        {"deep nesting", frameOf("{\"a\":" + deep + "}"), FrameError::TooDeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDecoder decoder;
        decoder.feed(c.bytes.data(), c.bytes.size());
        json message;
        EXPECT_EQ(decoder.next(message), FrameDecoder::Status::Failed);
        EXPECT_EQ(decoder.error(), c.error);
        // Failure is permanent for a decoder: even a well-formed frame fed afterwards is not
        // decoded, so reading can resume only with a new decoder.
        const auto good = *encodeFrame(json{{"call", "stop"}});
        decoder.feed(good.data(), good.size());
        EXPECT_EQ(decoder.next(message), FrameDecoder::Status::Failed);
    }
}

TEST(FrameCodec, NestingCountIgnoresBracketsInStrings) {
    // The escaped quote does not end the string. If it did, the brackets after it would be
    // counted, but only the outer object counts here, giving depth 1.
    const std::string text = R"({"a":"[[[[[[{{{{\"[[[["})";
    EXPECT_TRUE(nestingWithin(text.data(), text.size(), 1));
    // Object, array, object, array makes depth 4, and the empty innermost array counts. The limit
    // is inclusive, so 4 passes and 3 does not.
    const std::string nested = R"({"a":[{"b":[]}]})";
    EXPECT_TRUE(nestingWithin(nested.data(), nested.size(), 4));
    EXPECT_FALSE(nestingWithin(nested.data(), nested.size(), 3));
}

}  // namespace
}  // namespace quorvane::xpc
