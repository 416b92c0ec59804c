// The body handler of an update download on its own: how it takes the answer to a resumed
// request (the range asked for, the whole file, any other range), what it keeps on disk, and
// the digest it reaches.
#include "appbridge/Update/PartialFileHandler.h"

#include "Support/TestSupport.h"
#include "appbridge/Platform/Codec/Md5.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace
{
namespace fs = std::filesystem;
using Headers = std::map<std::string, std::string>;

const std::string kWhole = "0123456789abcdefghij"; // the file the list names
const std::string kHave = kWhole.substr(0, 10);    // what an earlier attempt left

class PartialFileHandlerTest : public ::testing::Test
{
protected:
    PartialFileHandlerTest()
    {
        TestSupport::WriteText(part, kHave);
        TestSupport::WriteText(PartialFileHandler::ValidatorPath(part.string()), "\"old-tag\"");
    }

    TestSupport::TempDir dir;
    fs::path part = dir.Path() / "0123.part";
};

struct Answer
{
    const char* Name;
    std::uint64_t ResumeFrom;
    long Status;
    std::optional<std::string> ContentRange;
    /// Whether the answer is taken; a refused one leaves the partial as it was.
    bool Taken;
};

void PrintTo(const Answer& answer, std::ostream* out)
{
    *out << answer.Name;
}

class PartialFileHandlerAnswer : public PartialFileHandlerTest, public ::testing::WithParamInterface<Answer>
{
};

// Only a 206 that starts exactly where the partial ends may be appended to it; any other range
// is refused before a byte of it is written, whatever the request asked.
TEST_P(PartialFileHandlerAnswer, ARangeIsAppendedOnlyWhereThePartialEnds)
{
    const Answer& a = GetParam();
    PartialFileHandler handler(part.string(), kWhole.size(), a.ResumeFrom);
    std::string error;
    ASSERT_TRUE(handler.Open(error)) << error;
    Headers headers{{"etag", "\"new-tag\""}};
    if (a.ContentRange)
        headers["content-range"] = *a.ContentRange;
    const bool taken = handler.BeginBody(a.Status, headers, error);
    EXPECT_EQ(taken, a.Taken) << error;
    EXPECT_EQ(handler.BadRange(), !a.Taken);
    const std::string validator = TestSupport::ReadText(PartialFileHandler::ValidatorPath(part.string()));
    if (!a.Taken)
    {
        EXPECT_THAT(error, ::testing::HasSubstr("another range than asked for"));
        handler.Finish(false, error);
        EXPECT_EQ(TestSupport::ReadText(part), kHave.substr(0, a.ResumeFrom));
        EXPECT_EQ(validator, "\"old-tag\"");
        return;
    }
    EXPECT_EQ(validator, "\"new-tag\"");
    // A whole-file answer brings every byte; a range the rest.
    const std::string body = a.Status == 200 ? kWhole : kWhole.substr(a.ResumeFrom);
    ASSERT_TRUE(handler.Write(Platform::AsBytes(body), error)) << error;
    ASSERT_TRUE(handler.Finish(true, error)) << error;
    EXPECT_EQ(TestSupport::ReadText(part), kWhole);
    EXPECT_EQ(handler.Have(), kWhole.size());
    EXPECT_EQ(handler.Digest(), Platform::Md5::Of(Platform::AsBytes(kWhole)));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PartialFileHandlerAnswer,
    ::testing::Values(Answer{"TheRangeAskedFor", 10, 206, "bytes 10-19/20", true},
                      Answer{"TheWholeFileStartsOver", 10, 200, std::nullopt, true},
                      Answer{"ARangeFromTheStart", 10, 206, "bytes 0-19/20", false},
                      Answer{"ARangeThatStartsEarlier", 10, 206, "bytes 5-19/20", false},
                      Answer{"ARangeThatStartsLater", 10, 206, "bytes 11-19/20", false},
                      Answer{"ARangeWithoutContentRange", 10, 206, std::nullopt, false},
                      Answer{"AnUnsatisfiedRangeForm", 10, 206, "bytes */20", false},
                      Answer{"ARangeInAnotherUnit", 10, 206, "items 10-19/20", false},
                      Answer{"ARangeNobodyAskedFor", 0, 206, "bytes 10-19/20", false},
                      Answer{"ARangeEndingBeforeItStarts", 10, 206, "bytes 10-9/20", false},
                      Answer{"ARangeEndingPastItsLength", 10, 206, "bytes 10-19/15", false},
                      Answer{"ARangeWithoutALength", 10, 206, "bytes 10-19", false},
                      Answer{"ARangeWithASign", 10, 206, "bytes +10-19/20", false},
                      Answer{"ARangeOfUnknownLength", 10, 206, "bytes 10-19/*", true},
                      Answer{"AWholeFirstRangeForAFreshDownload", 0, 206, "bytes 0-19/20", true}),
    [](const ::testing::TestParamInfo<Answer>& info) { return info.param.Name; });

TEST_F(PartialFileHandlerTest, ABodyLargerThanTheListSaysIsStoppedAtTheFirstByteBeyond)
{
    PartialFileHandler handler(part.string(), kWhole.size(), 10);
    std::string error;
    ASSERT_TRUE(handler.Open(error)) << error;
    ASSERT_TRUE(handler.BeginBody(206, {{"content-range", "bytes 10-20/21"}}, error)) << error;
    ASSERT_TRUE(handler.Write(Platform::AsBytes(kWhole.substr(10)), error)) << error;
    EXPECT_FALSE(handler.Write(Platform::AsBytes("!"), error));
    EXPECT_TRUE(handler.TooLarge());
    EXPECT_EQ(TestSupport::ReadText(part), kWhole);
}
} // namespace

namespace
{
// An error answer (a busy CDN, a missing file) carries a page of its own, not the file: it
// must neither be written into the partial nor cost the bytes and the validator a later
// attempt resumes from.
TEST_F(PartialFileHandlerTest, AnErrorAnswerLeavesThePartialAndItsValidatorAsTheyWere)
{
    for (long status : {404L, 500L, 503L})
    {
        SCOPED_TRACE(status);
        PartialFileHandler handler(part.string(), kWhole.size(), 10);
        std::string error;
        ASSERT_TRUE(handler.Open(error)) << error;
        EXPECT_TRUE(handler.BeginBody(status, {{"etag", "\"error-page\""}}, error)) << error;
        EXPECT_TRUE(handler.Write(Platform::AsBytes("<html>busy, try later</html>"), error)) << error;
        EXPECT_TRUE(handler.Finish(false, error));
        EXPECT_FALSE(handler.BadRange());
        EXPECT_FALSE(handler.TooLarge());
        EXPECT_EQ(handler.Have(), 10u);
        EXPECT_EQ(TestSupport::ReadText(part), kHave);
        EXPECT_EQ(TestSupport::ReadText(PartialFileHandler::ValidatorPath(part.string())), "\"old-tag\"");
    }
}
} // namespace
