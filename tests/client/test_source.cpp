#include <gtest/gtest.h>

#include <string>

#include "base/UsageError.h"
#include "options/Source.h"

using namespace VORTAN_TRANSFER;

namespace {

std::string HandlerNameFor(const std::string& text)
{
    return MakeSource(text, nullptr).handler->name;
}

std::string UrlFor(const std::string& text)
{
    return MakeSource(text, nullptr).url;
}

std::string NameFor(const std::string& text)
{
    return FileNameFor(MakeSource(text, nullptr));
}

std::string RefusalOf(const std::string& text)
{
    try {
        MakeSource(text, nullptr);
    } catch (const UsageError& error) {
        return error.what();
    }
    return "accepted";
}

}  // namespace

TEST(Source, TheSchemeChoosesTheHandlerWhateverItsLetterCase)
{
    EXPECT_EQ(HandlerNameFor("http://localhost/a"), "session");
    EXPECT_EQ(HandlerNameFor("HTTP://localhost/a"), "session");
    EXPECT_EQ(HandlerNameFor("https://localhost/a"), "session");
    EXPECT_EQ(HandlerNameFor("hTTpS://localhost/a"), "session");
    EXPECT_EQ(HandlerNameFor("file:///a"), "file");
    EXPECT_EQ(HandlerNameFor("FILE:///a"), "file");
}

TEST(Source, APathIsReadAsAFile)
{
    for (const char* const path : {"/a/b", "a", "./a:b", "/a:b", "2024:a", "a b:c", "-", ":a"}) {
        EXPECT_EQ(HandlerNameFor(path), "file") << path;
        EXPECT_EQ(UrlFor(path), path);
    }
}

TEST(Source, APathIsNotDecoded)
{
    EXPECT_EQ(UrlFor("/a%20b"), "/a%20b");
}

TEST(Source, AUrlReachesTheSessionUnchanged)
{
    EXPECT_EQ(UrlFor("HTTP://localhost/a%20b?c#d"), "HTTP://localhost/a%20b?c#d");
}

TEST(Source, AFileUrlBecomesADecodedPath)
{
    EXPECT_EQ(UrlFor("file:///a/b"), "/a/b");
    EXPECT_EQ(UrlFor("FILE://localhost/a"), "/a");
    EXPECT_EQ(UrlFor("file://LocalHost/a"), "/a");
    EXPECT_EQ(UrlFor("file:/a"), "/a");
    EXPECT_EQ(UrlFor("file:///a%20b%2Fc%C3%A4%3f"), "/a b/c\xC3\xA4?");
}

TEST(Source, AFileUrlOfAnotherHostIsRefused)
{
    EXPECT_EQ(RefusalOf("file://other/a"),
              "'file://other/a': the files of another host (other) are out of reach");
}

TEST(Source, AFileUrlWithoutAnAbsolutePathIsRefused)
{
    for (const char* const url : {"file:", "file:a", "file://", "file://localhost"}) {
        EXPECT_NE(RefusalOf(url).find("needs an absolute path"), std::string::npos) << url;
    }
}

TEST(Source, AFileUrlThatCannotBeDecodedIsRefused)
{
    for (const char* const url : {"file:///%", "file:///%4", "file:///%zz", "file:///a%00b"}) {
        EXPECT_NE(RefusalOf(url).find("invalid percent encoding"), std::string::npos) << url;
    }
}

TEST(Source, AFileUrlWithAQueryOrAFragmentIsRefused)
{
    EXPECT_NE(RefusalOf("file:///a?b").find("%3F"), std::string::npos);
    EXPECT_NE(RefusalOf("file:///a#b").find("%23"), std::string::npos);
}

TEST(Source, AnUnknownSchemeIsRefusedWithTheKnownOnes)
{
    const std::string refusal = RefusalOf("FTP://localhost/a");
    EXPECT_NE(refusal.find("'ftp'"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("http, https, file"), std::string::npos) << refusal;
}

TEST(Source, AHostWithAPortIsRefusedWithWhatToType)
{
    EXPECT_EQ(RefusalOf("localhost:8000/"),
              "'localhost:8000/': for a web address type http://localhost:8000/, for a file "
              "./localhost:8000/");
    for (const char* const text : {"localhost:80", "example.org:8000/a?b", "a:1?b"}) {
        EXPECT_NE(RefusalOf(text).find(std::string("type http://") + text), std::string::npos);
    }
    for (const char* const text : {"localhost:", "localhost:80a/", "a:b/80", "a:/80"}) {
        EXPECT_NE(RefusalOf(text).find("unknown scheme"), std::string::npos) << text;
    }
    EXPECT_EQ(MakeSource("localhost:80/", &HandlerByName("curl")).url, "localhost:80/");
}

TEST(Source, APathThatLooksLikeAWebAddressHasAnAdvice)
{
    for (const char* const path :
         {"example.org", "example.org/a b", "localhost", "localhost/a", "127.0.0.1:80/", "1:80"}) {
        EXPECT_EQ(WebAddressAdvice(path), std::string("For a web address type http://") + path);
    }
    for (const char* const path : {"a", "./example.org", "/example.org", "../a.b", ".a", "a.",
                                   "a b.c", "a/b.c", "", "-", ":80"}) {
        EXPECT_EQ(WebAddressAdvice(path), "") << path;
    }
    EXPECT_EQ(WebAddressAdvice("a.b/\033"), "For a web address type http://a.b/\\x1b");
}

TEST(Source, AnEmptySourceIsRefused)
{
    EXPECT_EQ(RefusalOf(""), "a source is empty");
}

TEST(Source, AGivenHandlerTakesAnySource)
{
    const Source ftp = MakeSource("ftp://localhost/a", &HandlerByName("curl"));
    EXPECT_EQ(ftp.handler->name, "curl");
    EXPECT_EQ(ftp.url, "ftp://localhost/a");
    EXPECT_EQ(MakeSource("http://a/b", &HandlerByName("file")).url, "http://a/b");
    EXPECT_EQ(MakeSource("file:///a%20b", &HandlerByName("file")).url, "/a b");
}

TEST(Source, CredentialsAreTakenOutOfAUrlOfTheSession)
{
    const Source source = MakeSource("http://m%65:p%40ss:%3A@localhost:1/a@b?c:d@e", nullptr);
    EXPECT_EQ(source.text, "http://m%65:***@localhost:1/a@b?c:d@e");
    EXPECT_EQ(source.url, "http://localhost:1/a@b?c:d@e");
    ASSERT_TRUE(source.credentials);
    EXPECT_EQ(source.credentials->user, "me");
    EXPECT_EQ(source.credentials->password, "p@ss::");
    for (const char* const url : {"http://me@localhost/", "http://me:@localhost/"}) {
        EXPECT_EQ(MakeSource(url, nullptr).credentials->user, "me");
        EXPECT_EQ(MakeSource(url, nullptr).credentials->password, "");
        EXPECT_EQ(UrlFor(url), "http://localhost/");
    }
    EXPECT_EQ(MakeSource("http://:p@localhost/", nullptr).credentials->password, "p");
    EXPECT_EQ(MakeSource("http://x@y:p@localhost/", nullptr).credentials->user, "x@y");
    EXPECT_FALSE(MakeSource("http://@localhost/", nullptr).credentials);
    EXPECT_EQ(UrlFor("http://@localhost/"), "http://localhost/");
    EXPECT_FALSE(MakeSource("http://localhost/a:b@c", nullptr).credentials);
}

TEST(Source, CredentialsStayInAUrlOfAnotherHandler)
{
    for (const char* const name : {"curl", "vendor"}) {
        const Source source = MakeSource("http://me:p@localhost/", &HandlerByName(name));
        EXPECT_EQ(source.url, "http://me:p@localhost/");
        EXPECT_EQ(source.text, "http://me:***@localhost/");
        EXPECT_FALSE(source.credentials);
    }
}

TEST(Source, CredentialsThatCannotBeSentAreRefusedAndNotShown)
{
    EXPECT_EQ(RefusalOf("http://a%3Ab:p@localhost/"),
              "'http://a%3Ab:***@localhost/': the name of its user must not contain a colon");
    EXPECT_EQ(RefusalOf("http://a:p%zz@localhost/"),
              "'http://a:***@localhost/': invalid percent encoding before the @");
    for (const char* const url : {"http://a:p%00@localhost/", "http://a:p%0a@localhost/"}) {
        EXPECT_EQ(RefusalOf(url),
                  "'http://a:***@localhost/': its credentials must not contain control characters");
    }
}

TEST(Source, AMalformedUrlIsRefused)
{
    for (const char* const url :
         {"http://", "http://:80/", "https:///", "http://a b/", "http://a:x/", "http://a:99999/",
          "http://u:p@", "http://localhost/a b"}) {
        EXPECT_NE(RefusalOf(url).find("malformed http: or https: URL"), std::string::npos) << url;
    }
    for (const char* const text : {"ftp://localhost/", "a", "file:///a"}) {
        EXPECT_THROW(MakeSource(text, &HandlerByName("session")), UsageError) << text;
    }
}

TEST(FileName, IsTheLastSegmentOfAUrl)
{
    EXPECT_EQ(NameFor("http://localhost/a"), "a");
    EXPECT_EQ(NameFor("http://localhost/a/b.tar.gz"), "b.tar.gz");
    EXPECT_EQ(NameFor("http://localhost/a?b/c"), "a");
    EXPECT_EQ(NameFor("http://localhost/a#b/c"), "a");
    EXPECT_EQ(NameFor("http://localhost/a/b;c=d"), "b;c=d");
}

TEST(FileName, IsDecoded)
{
    EXPECT_EQ(NameFor("http://localhost/a%20b%C3%A4"), "a b\xC3\xA4");
}

TEST(FileName, MayHaveBytesThatAreNoCharacter)
{
    EXPECT_EQ(NameFor("http://localhost/caf%E9"), "caf\xE9");
}

TEST(FileName, KeepsAPercentSignThatEncodesNothing)
{
    EXPECT_EQ(NameFor("http://localhost/100%"), "100%");
}

TEST(FileName, IsTheLastSegmentOfAPath)
{
    EXPECT_EQ(NameFor("/a/b%20c"), "b%20c");
    EXPECT_EQ(NameFor("b"), "b");
    EXPECT_EQ(NameFor("file:///a/b%20c"), "b c");
}

TEST(FileName, IsNeverEmptyAndNeverLeavesTheFolder)
{
    for (const char* const text : {"http://localhost",
                                   "http://localhost/",
                                   "http://localhost/a/",
                                   "http://localhost?a/b",
                                   "http://localhost/.",
                                   "http://localhost/..",
                                   "http://localhost/%2e%2E",
                                   "http://localhost/..%2Fa",
                                   "http://localhost/%2Fa",
                                   "http://localhost/a%00b",
                                   "http://localhost/a%0Ab",
                                   "http://localhost/%1b",
                                   "http://localhost/%C2%9b",
                                   "http://localhost/%9B",
                                   "http://localhost/a%7F",
                                   "http://localhost/a%E2%80%AEb",
                                   "http://localhost/%E2%81%A6a",
                                   "/a\x9B",
                                   "/",
                                   "/a/",
                                   "..",
                                   "a/.."}) {
        EXPECT_THROW(NameFor(text), UsageError) << text;
    }
}
