// A transfer stays within the bounds of its policy.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IndexedBytes.h"
#include "KitClient.h"
#include "ScriptedServer.h"
#include "TestServer.h"

using namespace VORTAN_MW;  // NOLINT(google-build-using-namespace)
using KIT::Category;
using ::testing::HasSubstr;
using ::testing::Not;
using Answer = ScriptedServer::Answer;
using Then = Answer::Then;

namespace {

class KitBound : public KitPromise
{
protected:
    static KIT::TransferPolicy OfBody(std::uint64_t bytes)
    {
        return LocalPolicy().SetLongestBody(bytes);
    }

    static Answer To(const std::string& location, const std::string& status = "302 Found")
    {
        return {HttpResponse("HTTP/1.1 " + status, "elsewhere", {"Location: " + location})};
    }

    // Everything of the client's that another origin must not see.
    static Configuration Secretive(const std::string& url)
    {
        Configuration request = Request(url);
        request.headers = {{"X-Secret", "header"}, {"Authorization", "Bearer token"}};
        return request;
    }

    static KIT::TransferOptions Credentials()
    {
        KIT::TransferOptions options;
        options.SetCredentials("user", "password");
        return options;
    }
};

INSTANTIATE_TEST_SUITE_P(Each, KitBound, Ways(), NameOfWay);

std::string Chunked(const std::string& body, const std::string& trailer = "")
{
    std::string response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    char length[20];
    std::snprintf(length, sizeof length, "%zx\r\n", body.size());
    return response + length + body + "\r\n0\r\n" + trailer + "\r\n";
}

}  // namespace

TEST_P(KitBound, OfTheBodyIsCheckedBeforeItsFirstByte)
{
    ScriptedServer server({{HttpResponse("HTTP/1.1 200 OK", IndexedText(1001))}});
    const Course course = WatchWith(OfBody(1000), Request(server.Url()));
    EXPECT_EQ(course.Category(), Category::TooLarge);
    EXPECT_EQ(course.received.body, "");
    EXPECT_EQ(course.received.header, "");
    EXPECT_EQ(server.Requests().size(), 1U);
    EXPECT_TRUE(WatchWith(OfBody(1001), Request(server.Url())).received.success);
}

TEST_P(KitBound, OfTheBodyHoldsWhereItsLengthIsNotAnnounced)
{
    ScriptedServer server({{Chunked(IndexedText(LongLength))}});
    const Course course = WatchWith(OfBody(100000), Request(server.Url()));
    EXPECT_EQ(course.Category(), Category::TooLarge);
    EXPECT_LE(course.received.body.size(), 100000U);
    EXPECT_TRUE(WatchWith(OfBody(LongLength), Request(server.Url())).received.success);
}

TEST_P(KitBound, OfTheBodyDoesNotMatterToAHead)
{
    ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n"}});
    EXPECT_TRUE(
        WatchWith(OfBody(1000), Request(server.Url(), HttpMethod::EhttpHead)).received.success);
}

TEST_P(KitBound, OfTheBodyCountsDecodedBytes)
{
    const TestServer server("odd");
    KIT::HttpSession own(OfBody(1000000).SetContinuation(false));
    const Course course = ::Watch(own, Request(server.Url("/gzip-bomb/100")), {}, GetParam());
    EXPECT_EQ(course.Category(), Category::TooLarge);
    EXPECT_LE(course.received.body.size(), 1000000U);
}

TEST_P(KitBound, OfTheHeaderHoldsForAllItsKinds)
{
    const std::string line = "X-Long: " + std::string(500, 'x') + "\r\n";
    std::string lines;
    for (int n = 0; n < 10; ++n) {
        lines += line;
    }
    std::string interim;
    for (int n = 0; n < 10; ++n) {
        interim += "HTTP/1.1 103 Early Hints\r\n" + line + "\r\n";
    }
    for (const std::string& response :
         {"HTTP/1.1 200 OK\r\n" + lines + "\r\n", interim + Good, Chunked("good", lines)}) {
        ScriptedServer server({{response, Then::Close}});
        EXPECT_EQ(WatchWith(LocalPolicy().SetLongestHeader(5000), Request(server.Url())).Category(),
                  Category::TooLarge);
        EXPECT_TRUE(WatchWith(LocalPolicy().SetLongestHeader(6000), Request(server.Url()))
                        .received.success);
    }
}

TEST_P(KitBound, OfTheHeaderHoldsForAllRedirectsTogether)
{
    ScriptedServer server([](const ScriptedServer::Request& request) {
        const std::string line = "X-Long: " + std::string(500, 'x');
        return request.number % 8 < 7
                   ? Answer{HttpResponse("HTTP/1.1 302 Found", "", {"Location: /", line})}
                   : Answer{Good};
    });
    EXPECT_EQ(WatchWith(LocalPolicy().SetLongestHeader(3000), Request(server.Url())).Category(),
              Category::TooLarge);
}

TEST_P(KitBound, OfRedirectsEndsALoop)
{
    ScriptedServer server({To("/")});
    const Course course = WatchWith(LocalPolicy().SetRedirects(3), Request(server.Url()));
    EXPECT_EQ(course.Category(), Category::RedirectRefused);
    EXPECT_EQ(course.received.status, 302);
    EXPECT_EQ(server.Requests().size(), 4U);
}

TEST_P(KitBound, IsNotLeftByARedirect)
{
    for (const char* const location :
         {"https://127.0.0.1/", "ftp://127.0.0.1/", "file:///etc/passwd",
          "http://user:password@127.0.0.1/", "http://user@127.0.0.1/", "http://@127.0.0.1/",
          "http://:@127.0.0.1/", "http://127.0.0.1:99999/"}) {
        ScriptedServer server({To(location), {Good}});
        const Course course = Watch(Request(server.Url()));
        EXPECT_EQ(course.Category(), Category::RedirectRefused) << location;
        EXPECT_EQ(server.Requests().size(), 1U);
    }
}

TEST_P(KitBound, IsNotLeftByAnAmbiguousRedirect)
{
    ScriptedServer server(
        {{HttpResponse("HTTP/1.1 302 Found", "", {"Location: /a", "Location: /b"})}, {Good}});
    EXPECT_EQ(Watch(Request(server.Url())).Category(), Category::RedirectRefused);
}

TEST_P(KitBound, ShowsTheResponseAtTheEndOfRedirectsAlone)
{
    ScriptedServer server({To("/b"), To("c", "307 Temporarily"), {Good}});
    const Course course = Watch(Secretive(server.Url("/a")), Credentials());
    EXPECT_TRUE(course.received.success);
    EXPECT_EQ(course.received.header + course.received.body, Good);
    ASSERT_EQ(server.Requests().size(), 3U);
    EXPECT_EQ(server.Requests()[2].target, "/c");
    EXPECT_EQ(server.Requests()[2].Value("X-Secret"), "header");
    EXPECT_EQ(server.CountOfConnections(), 1U);
}

TEST_P(KitBound, DoesNotReadTheLongBodyOfARedirect)
{
    ScriptedServer server(
        {{HttpResponse("HTTP/1.1 302 Found", IndexedText(LongLength), {"Location: /b"})}, {Good}});
    EXPECT_EQ(Watch(Request(server.Url())).received.body, "good");
    EXPECT_EQ(server.CountOfConnections(), 2U);
}

TEST_P(KitBound, KeepsWhatIsTheClientsFromAnotherOrigin)
{
    ScriptedServer other({{Good}});
    ScriptedServer server({To(other.Url("/there"))});
    EXPECT_TRUE(Watch(Secretive(server.Url()), Credentials()).received.success);
    EXPECT_EQ(server.Requests()[0].Value("X-Secret"), "header");
    EXPECT_TRUE(server.Requests()[0].Has("Authorization"));
    ASSERT_EQ(other.Requests().size(), 1U);
    const std::string header = other.Requests()[0].header;
    EXPECT_EQ(header, "GET /there HTTP/1.1\r\nHost: " + other.Authority() +
                          "\r\nUser-Agent: vortan-transferkit\r\nAccept: */*\r\n\r\n");
}

TEST_P(KitBound, KeepsABodyFromAnotherOrigin)
{
    ScriptedServer other({{Good}});
    ScriptedServer server({To(other.Url(), "307 Temporarily")});
    EXPECT_EQ(Watch(Request(server.Url(), HttpMethod::EhttpPost, "secret")).Category(),
              Category::RedirectRefused);
    EXPECT_TRUE(other.Requests().empty());
    ScriptedServer seeOther({To(other.Url(), "303 See Other")});
    EXPECT_TRUE(Watch(Request(seeOther.Url(), HttpMethod::EhttpPost, "secret")).received.success);
    ASSERT_EQ(other.Requests().size(), 1U);
    EXPECT_EQ(other.Requests()[0].method, "GET");
    EXPECT_EQ(other.Requests()[0].body, "");
}

TEST_P(KitBound, SendsCredentialsWithoutShowingThem)
{
    ScriptedServer server({{HttpResponse("HTTP/1.1 401 Unauthorized", "")}});
    const Course course = Watch(Request(server.Url()), Credentials());
    EXPECT_EQ(server.Requests()[0].Value("Authorization"), "Basic dXNlcjpwYXNzd29yZA==");
    EXPECT_THAT(course.observer->events.back().sentence, Not(HasSubstr("password")));
    for (const LogLine& line : log.Lines()) {
        EXPECT_THAT(line.message, Not(HasSubstr("password")));
        EXPECT_THAT(line.message, Not(HasSubstr("dXNlcjpwYXNzd29yZA")));
    }
}

TEST_P(KitBound, RefusesARequestBeforeAnythingIsSent)
{
    ScriptedServer server({{Good}});
    Configuration request = Request(server.Url());
    request.headers = {{"X-Name", "value\r\nX-Smuggled: yes"}};
    Course course = Watch(request);
    EXPECT_EQ(course.Category(), Category::InvalidRequest);
    EXPECT_EQ(course.observer->events.back().sentence,
              "The request was refused because a header's value contains a control character.");
    EXPECT_EQ(course.observer->events.size(), 1U);
    EXPECT_EQ(course.received.status, 0);
    course = Watch(Request("http://user:password@" + server.Authority() + "/"));
    EXPECT_EQ(course.Category(), Category::InvalidRequest);
    EXPECT_THAT(course.observer->events.back().sentence, Not(HasSubstr("password@")));
    EXPECT_EQ(Watch(Request("http://:@" + server.Authority() + "/")).Category(),
              Category::InvalidRequest);
    EXPECT_EQ(Watch(Request(server.Url("/a b"))).Category(), Category::InvalidRequest);
    EXPECT_EQ(Watch(Request("file:///etc/passwd")).Category(), Category::InvalidRequest);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(server.CountOfConnections(), 0U);
}

TEST_P(KitBound, IsAskedForInEveryEncodingThatCanBeDecodedAndNoOther)
{
    for (const char* const encoding : {"br", "zstd", "gzip, gzip", "unknown"}) {
        ScriptedServer server({{HttpResponse("HTTP/1.1 200 OK", "body",
                                             {std::string("Content-Encoding: ") + encoding})}});
        const Course course =
            WatchWith(LocalPolicy().SetContinuation(false), Request(server.Url()));
        EXPECT_EQ(course.Category(), Category::InvalidResponse) << encoding;
        EXPECT_EQ(server.Requests()[0].Value("Accept-Encoding"), "gzip, deflate");
    }
}

TEST_P(KitBound, TakesNoBodyOfAnAmbiguousLength)
{
    for (const char* const lengths :
         {"Content-Length: 3\r\nContent-Length: 4", "Content-Length: 4\r\nContent-Length: 3",
          "Content-Length: 3, 3", "Content-Length: +3", "Content-Length: 0x3",
          "Content-Length: 9223372036854775808", "Content-Length: 99999999999999999999"}) {
        ScriptedServer server(
            {{std::string("HTTP/1.1 200 OK\r\n") + lengths + "\r\n\r\nabc", Then::Close}});
        const Course course = Watch(Request(server.Url()));
        EXPECT_EQ(course.Category(), Category::InvalidResponse) << lengths;
        EXPECT_EQ(course.received.header + course.received.body, "");
    }
}

TEST_P(KitBound, TakesNothingThatIsNoHttp)
{
    for (const char* const bytes :
         {"nonsense\r\n\r\n", "ICY 200 OK\r\n\r\n", "HTTP/1.1 abc\r\n\r\n",
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\n\r\nbytes"}) {
        ScriptedServer server({{bytes, Then::Close}});
        const Course course = Watch(Request(server.Url()));
        EXPECT_FALSE(course.received.success) << bytes;
        EXPECT_EQ(course.received.header + course.received.body, "");
    }
}

TEST_P(KitBound, SendsAnEmptyHeaderValue)
{
    ScriptedServer server({{Good}});
    Configuration request = Request(server.Url());
    request.headers = {{"X-Empty", ""}, {"X-Blank", " "}};
    EXPECT_TRUE(Watch(request).received.success);
    EXPECT_TRUE(server.Requests()[0].Has("X-Empty"));
    EXPECT_TRUE(server.Requests()[0].Has("X-Blank"));
}
