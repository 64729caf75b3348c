// What may be asked for, and where a redirect may lead.

#include <gtest/gtest.h>

#include "RedirectRule.h"
#include "RequestRules.h"

using namespace VORTAN_MW::KIT;  // NOLINT(google-build-using-namespace)
using VORTAN_MW::ITransferHandler;

namespace {

Policy HttpAndHttps()
{
    Policy policy;
    policy.schemes = {"http", "https"};
    return policy;
}

std::string Reason(const ITransferHandler::Configuration& request,
                   const TransferOptionsData& options = {})
{
    return ReasonToRefuse(request, Url::Parse(request.url), options, HttpAndHttps());
}

std::string ReasonForUrl(const std::string& url)
{
    ITransferHandler::Configuration request;
    request.url = url;
    return Reason(request);
}

std::string ReasonForHeader(const std::string& name, const std::string& value)
{
    ITransferHandler::Configuration request;
    request.url = "http://host/";
    request.headers = {{name, value}};
    return Reason(request);
}

Hop At(const std::string& url, Method method = Method::EhttpGet)
{
    Hop hop;
    hop.url = *Url::Parse(url);
    hop.method = method;
    hop.hasBody = method == Method::EhttpPost || method == Method::EhttpPut;
    return hop;
}

std::string Target(const std::string& from, const std::string& location)
{
    const auto hop = Follow(At(from), 302, location, HttpAndHttps());
    return hop ? hop->url.text : "refused";
}

}  // namespace

TEST(KitRequest, IsRefusedForAUrlThatIsNoneOrHidesSomething)
{
    EXPECT_EQ(ReasonForUrl("http://host/a%0d?b#c"), "");
    EXPECT_EQ(ReasonForUrl("HTTPS://[::1]:8080/"), "");
    for (const char* const url :
         {"", "host", "/path", "http://", "ftp://host/", "file:///etc/passwd", "http://host/a\r\nb",
          "http://host/a\tb", "http://host/\x7f", "http://user@host/", "http://user:word@host/",
          "http://:word@host/", "http://host:99999/"}) {
        EXPECT_NE(ReasonForUrl(url), "") << url;
    }
    EXPECT_NE(ReasonForUrl(std::string("http://host/a\0b", 15)), "");
}

TEST(KitRequest, IsRefusedForAHeaderThatWouldBeRead)
{
    EXPECT_EQ(ReasonForHeader("X-Name", "a\tb \xc3\xa4"), "");
    EXPECT_EQ(ReasonForHeader("X-Name", ""), "");
    for (const char* const name :
         {"", "a b", "a:", "a\r\nb", "\xc3\xa4", "Content-Length", "transfer-encoding"}) {
        EXPECT_NE(ReasonForHeader(name, "value"), "") << name;
    }
    for (const std::string& value : {std::string("a\r\nb"), std::string("a\nb"),
                                     std::string("a\rb"), std::string("a\0b", 3)}) {
        EXPECT_NE(ReasonForHeader("X-Name", value), "");
    }
}

TEST(KitRequest, IsRefusedForCredentialsThatCannotBeSent)
{
    ITransferHandler::Configuration request;
    request.url = "http://host/";
    TransferOptionsData options;
    options.user = "user";
    options.password = "pass:word";
    EXPECT_EQ(Reason(request, options), "");
    options.user = "us:er";
    EXPECT_NE(Reason(request, options), "");
    options.user = "user";
    options.password = "pass\nword";
    EXPECT_NE(Reason(request, options), "");
}

TEST(KitRequest, HasHeadersWhateverTheirCase)
{
    ITransferHandler::Configuration request;
    request.headers = {{"raNGe", "bytes=0-1"}};
    EXPECT_TRUE(HasHeader(request, "Range"));
    EXPECT_FALSE(HasHeader(request, "If-Range"));
}

TEST(KitUrl, HasNoControlCharacter)
{
    EXPECT_FALSE(Url::Parse(std::string("http://host/a\0b", 15)));
    EXPECT_FALSE(Url::Parse("http://host/\n"));
}

TEST(KitUrl, HasAnOrigin)
{
    const auto origin = [](const std::string& text) { return Url::Parse(text)->Origin(); };
    EXPECT_EQ(origin("HTTP://Example.ORG/a"), origin("http://example.org:80/b"));
    EXPECT_EQ(origin("https://example.org"), origin("https://example.org:443/"));
    EXPECT_NE(origin("https://example.org/"), origin("http://example.org/"));
    EXPECT_NE(origin("http://example.org/"), origin("http://example.org:81/"));
    EXPECT_NE(origin("http://example.org/"), origin("http://www.example.org/"));
}

TEST(KitRedirect, LeadsToRelativeAndAbsoluteTargets)
{
    EXPECT_EQ(Target("http://a/b/c", "d"), "http://a/b/d");
    EXPECT_EQ(Target("http://a/b/c", "/d?e"), "http://a/d?e");
    EXPECT_EQ(Target("http://a/b/c", "//d/e"), "http://d/e");
    EXPECT_EQ(Target("http://a/b/c", "https://d/e"), "https://d/e");
    EXPECT_EQ(Target("http://a/b/c", "d e"), "http://a/b/d%20e");
}

TEST(KitRedirect, DoesNotLeadOutOfThePolicy)
{
    for (const char* const location : {"ftp://a/", "file:///etc/passwd", "http://user:word@a/",
                                       "http://a/\r\nb", "https://", "gopher:x"}) {
        EXPECT_EQ(Target("http://a/", location), "refused") << location;
    }
    EXPECT_EQ(Target("https://a/", "http://a/"), "refused");
    EXPECT_EQ(Target("https://a/", "https://b/"), "https://b/");
    Policy onlyHttps;
    EXPECT_FALSE(Follow(At("https://a/"), 302, "http://a/", onlyHttps));
}

TEST(KitRedirect, IsCounted)
{
    Policy policy = HttpAndHttps();
    policy.redirects = 2;
    std::optional<Hop> hop = At("http://a/");
    hop = Follow(*hop, 302, "/1", policy);
    ASSERT_TRUE(hop);
    hop = Follow(*hop, 302, "/2", policy);
    ASSERT_TRUE(hop);
    EXPECT_FALSE(Follow(*hop, 302, "/3", policy));
}

TEST(KitRedirect, KnowsThatItHasLeftItsOrigin)
{
    const Policy policy = HttpAndHttps();
    const auto near = Follow(At("http://a/"), 302, "/b", policy);
    EXPECT_FALSE(near->isForeign);
    const auto far = Follow(*near, 302, "http://a:81/", policy);
    EXPECT_TRUE(far->isForeign);
    EXPECT_TRUE(Follow(*far, 302, "http://a/", policy)->isForeign);  // it came by way of another
}

TEST(KitRedirect, KeepsMethodAndBodyExceptFor303)
{
    const Policy policy = HttpAndHttps();
    for (const long status : {301, 302, 307, 308}) {
        const auto hop = Follow(At("http://a/", Method::EhttpPost), status, "/b", policy);
        EXPECT_EQ(hop->method, Method::EhttpPost);
        EXPECT_TRUE(hop->hasBody);
        EXPECT_FALSE(Follow(At("http://a/", Method::EhttpPut), status, "http://b/", policy));
    }
    const auto seen = Follow(At("http://a/", Method::EhttpPost), 303, "http://b/", policy);
    EXPECT_EQ(seen->method, Method::EhttpGet);
    EXPECT_FALSE(seen->hasBody);
    EXPECT_EQ(Follow(At("http://a/", Method::EhttpHead), 303, "/b", policy)->method,
              Method::EhttpHead);
}

TEST(KitRedirect, IsOneOfFiveStatuses)
{
    for (const long status : {301, 302, 303, 307, 308}) {
        EXPECT_TRUE(IsRedirect(status));
    }
    for (const long status : {200, 300, 304, 305, 306, 400}) {
        EXPECT_FALSE(IsRedirect(status));
    }
}
