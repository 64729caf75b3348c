#include <HttpSession.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Output.h"
#include "base/UsageError.h"
#include "options/Arguments.h"
#include "options/Handler.h"
#include "options/Help.h"

using namespace VORTAN_TRANSFER;

namespace {

using HttpMethod = VORTAN_MW::ITransferHandler::Configuration::HttpMethod;

std::variant<Arguments, Information> ParseAny(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "vortan-transfer");
    return ParseArguments(static_cast<int>(arguments.size()), arguments.data());
}

Arguments Parse(const std::vector<const char*>& arguments)
{
    return std::get<Arguments>(ParseAny(arguments));
}

std::string RefusalOf(const std::vector<const char*>& arguments)
{
    try {
        ParseAny(arguments);
    } catch (const UsageError& error) {
        return error.what();
    }
    return "accepted";
}

std::vector<std::string> LinesOfHelp()
{
    std::istringstream help(std::get<Information>(ParseAny({"--help"})));
    std::vector<std::string> lines;
    for (std::string line; std::getline(help, line);) {
        lines.push_back(line);
    }
    return lines;
}

constexpr const char* Url = "http://localhost/a";

// A file in the test's own folder.
class File
{
public:
    explicit File(const std::string& contents)
        : m_Path(testing::TempDir() + "vortan_arguments_" + std::to_string(++s_Count))
    {
        std::ofstream(m_Path, std::ios::binary) << contents;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { std::remove(m_Path.c_str()); }

    const std::string& Path() const { return m_Path; }
    const char* Name() const { return m_Path.c_str(); }

private:
    static inline int s_Count = 0;
    const std::string m_Path;
};

// What the kit makes of the options: it refuses a policy that contradicts itself.
bool IsTakenByTheKit(const std::vector<const char*>& options)
{
    try {
        VORTAN_MW::KIT::HttpSession session(Parse(options).policy);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

const std::string Hash(64, 'a');

}  // namespace

TEST(Arguments, ASourceAloneIsFetchedSegmentedToStandardOutput)
{
    const Arguments arguments = Parse({Url});
    ASSERT_EQ(arguments.jobs.size(), 1U);
    EXPECT_EQ(arguments.jobs[0].source.url, Url);
    EXPECT_EQ(arguments.jobs[0].target, "-");
    EXPECT_EQ(arguments.request.method, HttpMethod::EhttpGet);
    EXPECT_TRUE(arguments.request.failOnError);
    EXPECT_TRUE(arguments.request.headers.empty());
    EXPECT_TRUE(arguments.request.requestBody.empty());
    EXPECT_FALSE(arguments.request.randomDelay);
    EXPECT_FALSE(arguments.request.fixedDelay);
    EXPECT_TRUE(arguments.segmented);
    EXPECT_FALSE(arguments.includeHeader);
    EXPECT_FALSE(arguments.quiet);
    EXPECT_FALSE(arguments.verbose);
}

TEST(Arguments, VendorOptionsReachTheRequest)
{
    const auto request = Parse({"--handler",
                                "vendor",
                                "--http-version",
                                "2",
                                "--self-signed",
                                "--timeout",
                                "7:8",
                                "--verbose-wrapper",
                                "--option20",
                                "0",
                                "--option21",
                                "-1",
                                "--option27",
                                "27",
                                "--option30",
                                "3",
                                "--option31",
                                "31",
                                "--option32",
                                "32",
                                Url})
                             .request;
    EXPECT_EQ(request.httpVersion,
              VORTAN_MW::ITransferHandler::Configuration::HttpVersion::Eversion20);
    EXPECT_TRUE(request.allowSelfSignedCertificates);
    EXPECT_EQ(request.timeoutArg1, 7);
    EXPECT_EQ(request.timeoutArg2, 8);
    EXPECT_TRUE(request.verbose);
    EXPECT_EQ(request.wrapperOption20, 0);
    EXPECT_EQ(request.wrapperOption21, -1);
    EXPECT_EQ(request.wrapperOption27, 27);
    EXPECT_EQ(request.wrapperOption30, 3);
    EXPECT_EQ(request.wrapperOption31, 31);
    EXPECT_EQ(request.wrapperOption32, 32);
    EXPECT_FALSE(request.halvordConfig);
}

TEST(Arguments, EachHttpVersionHasItsName)
{
    using HttpVersion = VORTAN_MW::ITransferHandler::Configuration::HttpVersion;
    const auto versionOf = [](const char* name) {
        return Parse({"--handler", "vendor", "--http-version", name, Url}).request.httpVersion;
    };
    EXPECT_EQ(versionOf("1.0"), HttpVersion::Eversion10);
    EXPECT_EQ(versionOf("1.1"), HttpVersion::Eversion11);
    EXPECT_EQ(versionOf("2"), HttpVersion::Eversion20);
}

TEST(Arguments, AVendorFlagIsNotTakenForAnother)
{
    const auto selfSigned = Parse({"--handler", "vendor", "--self-signed", Url}).request;
    EXPECT_TRUE(selfSigned.allowSelfSignedCertificates);
    EXPECT_FALSE(selfSigned.verbose);
    const auto verbose = Parse({"--handler", "vendor", "--verbose-wrapper", Url}).request;
    EXPECT_FALSE(verbose.allowSelfSignedCertificates);
    EXPECT_TRUE(verbose.verbose);
}

TEST(Arguments, AVendorValueMayBeAnyNumberOfItsType)
{
    const std::string least = std::to_string(std::numeric_limits<long>::min());
    const std::string greatest = std::to_string(std::numeric_limits<long>::max());
    const auto request = Parse({"--handler", "vendor", "--option20", least.c_str(), "--option21",
                                greatest.c_str(), "--timeout", "0:2147483647", Url})
                             .request;
    EXPECT_EQ(request.wrapperOption20, std::numeric_limits<long>::min());
    EXPECT_EQ(request.wrapperOption21, std::numeric_limits<long>::max());
    EXPECT_EQ(request.timeoutArg1, 0);
    EXPECT_EQ(request.timeoutArg2, 2147483647);
}

TEST(Arguments, WithoutVendorOptionsTheRequestKeepsItsDefaults)
{
    const auto request = Parse({"--handler", "vendor", Url}).request;
    const VORTAN_MW::ITransferHandler::Configuration defaults;
    EXPECT_EQ(request.httpVersion, defaults.httpVersion);
    EXPECT_EQ(request.timeoutArg1, defaults.timeoutArg1);
    EXPECT_EQ(request.timeoutArg2, defaults.timeoutArg2);
    EXPECT_EQ(request.wrapperOption20, defaults.wrapperOption20);
    EXPECT_EQ(request.wrapperOption21, defaults.wrapperOption21);
    EXPECT_EQ(request.wrapperOption27, defaults.wrapperOption27);
    EXPECT_EQ(request.wrapperOption30, defaults.wrapperOption30);
    EXPECT_EQ(request.wrapperOption31, defaults.wrapperOption31);
    EXPECT_EQ(request.wrapperOption32, defaults.wrapperOption32);
    EXPECT_FALSE(request.allowSelfSignedCertificates);
    EXPECT_FALSE(request.verbose);
}

TEST(Arguments, AResourceTakesThePlaceOfTheSource)
{
    const Arguments arguments = Parse({"--handler", "vendor", "--resource", "/a/b", "--query",
                                       "k=v=w", "--query", "empty=", "-O"});
    ASSERT_EQ(arguments.jobs.size(), 1U);
    EXPECT_EQ(arguments.jobs[0].source.text, "/a/b");
    EXPECT_EQ(arguments.jobs[0].target, "b");
    ASSERT_TRUE(arguments.request.halvordConfig);
    EXPECT_EQ(arguments.request.halvordConfig->resource, "/a/b");
    const std::vector<std::pair<std::string, std::string>> expected = {{"k", "v=w"}, {"empty", ""}};
    EXPECT_EQ(arguments.request.halvordConfig->queryParameters, expected);
}

TEST(Arguments, VendorOptionsThatMakeNoSenseAreRefused)
{
    EXPECT_EQ(RefusalOf({"--resource", "/a"}), "--resource: only with --handler vendor");
    EXPECT_EQ(RefusalOf({"--handler", "curl", "--resource", "/a"}),
              "--resource: only with --handler vendor");
    EXPECT_EQ(RefusalOf({"--handler", "file", "--resource", "/a"}),
              "--resource: only with --handler vendor");
    EXPECT_EQ(RefusalOf({"--option30", "1", Url}), "--option30: only with --handler vendor");
    EXPECT_EQ(RefusalOf({"--self-signed", Url}), "--self-signed: only with --handler vendor");
    EXPECT_EQ(RefusalOf({"--handler", "vendor", "--query", "a=b", Url}),
              "--query: needs a --resource to belong to");
    const auto refusalOf = [](std::vector<const char*> options) {
        options.insert(options.begin(), {"--handler", "vendor"});
        return RefusalOf(options);
    };
    EXPECT_EQ(refusalOf({"--resource", "/a", "--query", "a"}),
              "--query: must be KEY=VALUE, not 'a'");
    EXPECT_EQ(refusalOf({"--resource", "/a", "--query", "=b"}),
              "--query: must be KEY=VALUE, not '=b'");
    EXPECT_EQ(refusalOf({"--resource", ""}), "--resource: is empty");
    EXPECT_EQ(refusalOf({"--resource", "/a", Url}),
              "--resource: takes the place of a source, leave out 'http://localhost/a'");
    EXPECT_EQ(refusalOf({"--http-version", "3", Url}),
              "--http-version: must be one of 1.0, 1.1, 2, not '3'");
    EXPECT_EQ(refusalOf({"--timeout", "3", Url}), "--timeout: must be A:B, not '3'");
    EXPECT_EQ(refusalOf({"--timeout", "-1:3", Url}),
              "--timeout: must be an integer, 0 or greater, not '-1'");
    EXPECT_EQ(refusalOf({"--timeout", "3:2147483648", Url}),
              "--timeout: must be at most 2147483647, not '2147483648'");
    EXPECT_EQ(refusalOf({"--timeout", "3:x", Url}),
              "--timeout: must be an integer, 0 or greater, not 'x'");
    EXPECT_EQ(refusalOf({"--option27", "x", Url}), "--option27: must be an integer, not 'x'");
    EXPECT_EQ(refusalOf({"--option27", "", Url}), "--option27: must be an integer, not ''");
}

TEST(Arguments, ANumberThatFitsNoTypeIsOutOfItsBoundsOnItsOwnSide)
{
    const std::string huge(30, '9');
    const std::string least = std::to_string(std::numeric_limits<long>::min());
    const std::string greatest = std::to_string(std::numeric_limits<long>::max());
    const auto refusalOf = [](const char* option, const std::string& value) {
        return RefusalOf({"--handler", "vendor", option, value.c_str(), Url});
    };
    EXPECT_EQ(refusalOf("--option30", huge),
              "--option30: must be at most " + greatest + ", not '" + huge + "'");
    EXPECT_EQ(refusalOf("--option30", "-" + huge),
              "--option30: must be an integer, " + least + " or greater, not '-" + huge + "'");
    EXPECT_EQ(refusalOf("--timeout", "-" + huge + ":1"),
              "--timeout: must be an integer, 0 or greater, not '-" + huge + "'");
    EXPECT_EQ(refusalOf("--fixed-delay", "-" + huge),
              "--fixed-delay: must be an integer, 0 or greater, not '-" + huge + "'");
}

TEST(Arguments, AFlagIsNotSetByBeingDenied)
{
    for (const char* const flag :
         {"--quiet=false", "--no-fail=0", "--self-signed=false", "--verbose-wrapper=no"}) {
        EXPECT_NE(RefusalOf({"--handler", "vendor", flag, Url}), "accepted") << flag;
    }
}

TEST(Arguments, EachFlagIsTaken)
{
    EXPECT_FALSE(Parse({"--plain", Url}).segmented);
    EXPECT_TRUE(Parse({"--segmented", Url}).segmented);
    EXPECT_FALSE(Parse({"--no-fail", Url}).request.failOnError);
    EXPECT_TRUE(Parse({"-i", Url}).includeHeader);
    EXPECT_TRUE(Parse({"--include", Url}).includeHeader);
    EXPECT_TRUE(Parse({"-q", Url}).quiet);
    EXPECT_TRUE(Parse({"-v", Url}).verbose);
}

TEST(Arguments, TheMethodIsGetWithoutDataAndPostWithIt)
{
    EXPECT_EQ(Parse({Url}).request.method, HttpMethod::EhttpGet);
    EXPECT_EQ(Parse({"-d", "x", Url}).request.method, HttpMethod::EhttpPost);
    EXPECT_EQ(Parse({"-d", "x", "-X", "PUT", Url}).request.method, HttpMethod::EhttpPut);
    EXPECT_EQ(Parse({"--method", "head", Url}).request.method, HttpMethod::EhttpHead);
}

TEST(Arguments, AHeadRequestYieldsItsHeader)
{
    EXPECT_TRUE(Parse({"-X", "HEAD", Url}).includeHeader);
}

TEST(Arguments, AnUnknownMethodIsRefused)
{
    EXPECT_EQ(RefusalOf({"-X", "DELETE", Url}),
              "--method: must be one of GET, HEAD, POST, PUT, not 'DELETE'");
}

TEST(Arguments, DataAndMethodMustFit)
{
    EXPECT_EQ(RefusalOf({"-X", "GET", "-d", "x", Url}), "--data: only POST and PUT send data");
    EXPECT_EQ(RefusalOf({"-X", "HEAD", "-d", "x", Url}), "--data: only POST and PUT send data");
    EXPECT_EQ(
        RefusalOf({"-X", "POST", Url}),
        "--method: POST and PUT need something to send, name it with --data or --upload-file");
    EXPECT_EQ(
        RefusalOf({"-X", "PUT", Url}),
        "--method: POST and PUT need something to send, name it with --data or --upload-file");
    EXPECT_EQ(RefusalOf({"-d", "", Url}), "--data: must not be empty with POST");
    EXPECT_EQ(Parse({"-X", "PUT", "-d", "", Url}).request.requestBody, "");
}

TEST(Arguments, AFileCanOnlyBeFetched)
{
    EXPECT_EQ(RefusalOf({"-d", "x", "/a"}), "'/a': a file can only be fetched");
    EXPECT_EQ(RefusalOf({"-X", "HEAD", "/a"}), "'/a': a file can only be fetched");
    EXPECT_EQ(RefusalOf({"-X", "GET", "/a"}), "accepted");
}

TEST(Arguments, DataIsTakenLiterally)
{
    for (const char* const data :
         {"a=b&c", "[1,2]", "{}", "{\"a\": [1]}", "-x", "--", " ", "a@b"}) {
        EXPECT_EQ(Parse({"-d", data, Url}).request.requestBody, data);
    }
    EXPECT_EQ(Parse({"--data=[1,2]", Url}).request.requestBody, "[1,2]");
}

TEST(Arguments, AMissingDataFileIsRefusedWithItsCause)
{
    EXPECT_EQ(RefusalOf({"-d", "@/nowhere/x", Url}),
              "--data: '@/nowhere/x': No such file or directory");
    EXPECT_EQ(RefusalOf({"-d", "@/", Url}), "--data: '@/': Is a directory");
}

TEST(Arguments, HeadersKeepTheirOrderAndLoseBlanksAround)
{
    const auto headers =
        Parse({"-H", "B: 2", "--header", "A:1:2 ", "-H", "Expect:", Url}).request.headers;
    const decltype(headers) expected = {{"B", "2"}, {"A", "1:2"}, {"Expect", ""}};
    EXPECT_EQ(headers, expected);
}

TEST(Arguments, BracketsInAHeaderMeanNothing)
{
    const auto headers = Parse({"-H", "[a:1,b:2]", Url}).request.headers;
    const decltype(headers) expected = {{"[a", "1,b:2]"}};
    EXPECT_EQ(headers, expected);
}

TEST(Arguments, AHeaderOptionTakesOneValueOnly)
{
    EXPECT_EQ(Parse({"-H", "A: 1", Url}).jobs.size(), 1U);
}

TEST(Arguments, AHeaderThatIsNoneIsRefused)
{
    EXPECT_EQ(RefusalOf({"-H", "nocolon", Url}),
              "--header: must have a colon, as in 'NAME: VALUE', not 'nocolon'");
    for (const char* const header : {": x", "a b: c", "a : c", "a: b\r\nc: d", "a\x01: b"}) {
        EXPECT_NE(RefusalOf({"-H", header, Url}).find("must be 'NAME: VALUE' in one line"),
                  std::string::npos)
            << header;
    }
}

TEST(Arguments, ADelayMakesTheTransferPlain)
{
    const Arguments random = Parse({"--random-delay", "1:2", Url});
    EXPECT_FALSE(random.segmented);
    ASSERT_TRUE(random.request.randomDelay);
    EXPECT_EQ(random.request.randomDelay->min, 1U);
    EXPECT_EQ(random.request.randomDelay->max, 2U);

    const Arguments fixed = Parse({"--fixed-delay", "9223372036854775807", Url});
    EXPECT_FALSE(fixed.segmented);
    EXPECT_EQ(fixed.request.fixedDelay.value(), 9223372036854775807);
}

TEST(Arguments, ADelayOfNothingIsADelay)
{
    EXPECT_EQ(Parse({"--random-delay", "0:0", Url}).request.randomDelay->max, 0U);
    EXPECT_EQ(Parse({"--fixed-delay", "0", Url}).request.fixedDelay.value(), 0);
}

TEST(Arguments, ADelayThatIsNoneIsRefused)
{
    EXPECT_EQ(RefusalOf({"--random-delay", "2:1", Url}), "--random-delay: '2:1' has MIN above MAX");
    EXPECT_EQ(RefusalOf({"--random-delay", "1", Url}), "--random-delay: must be MIN:MAX, not '1'");
    for (const char* const delay : {"-1:2", "1:-2", ":", "1:", ":1", "1:2:3", "a:b", "1.5:2"}) {
        EXPECT_NE(RefusalOf({"--random-delay", delay, Url}).find("must be an integer"),
                  std::string::npos)
            << delay;
    }
    for (const char* const delay : {"-1", "", "x", "1s", " 1", "+1"}) {
        EXPECT_NE(RefusalOf({"--fixed-delay", delay, Url}).find("must be an integer"),
                  std::string::npos)
            << delay;
    }
}

TEST(Arguments, ADelayTooLongForTheLibraryIsRefused)
{
    EXPECT_EQ(RefusalOf({"--random-delay", "0:4294967", Url}), "accepted");
    EXPECT_EQ(RefusalOf({"--random-delay", "0:4294968", Url}),
              "--random-delay: must be at most 4294967, not '4294968'");
    EXPECT_EQ(RefusalOf({"--random-delay", "0:99999999999", Url}),
              "--random-delay: must be at most 4294967, not '99999999999'");
    EXPECT_EQ(RefusalOf({"--fixed-delay", "9223372036854775808", Url}),
              "--fixed-delay: must be at most 9223372036854775807, not '9223372036854775808'");
}

TEST(Arguments, WhatContradictsIsRefused)
{
    EXPECT_EQ(RefusalOf({"--plain", "--segmented", Url}),
              "--segmented: cannot be combined with --plain");
    EXPECT_EQ(RefusalOf({"--segmented", "--fixed-delay", "1", Url}),
              "--segmented: cannot be combined with --fixed-delay");
    EXPECT_EQ(RefusalOf({"--segmented", "--random-delay", "1:1", Url}),
              "--segmented: cannot be combined with --random-delay");
    EXPECT_EQ(RefusalOf({"--fixed-delay", "1", "--random-delay", "1:1", Url}),
              "--random-delay: cannot be combined with --fixed-delay");
    EXPECT_EQ(RefusalOf({"-o", "a", "-O", Url}), "--output: cannot be combined with --remote-name");
}

TEST(Arguments, AnOptionThatTakesOneValueTakesNoTwo)
{
    EXPECT_NE(RefusalOf({"-X", "GET", "-X", "GET", Url}), "accepted");
    EXPECT_NE(RefusalOf({"-d", "a", "-d", "b", Url}), "accepted");
}

TEST(Arguments, AnUnknownOptionIsRefused)
{
    EXPECT_NE(RefusalOf({"--unknown", Url}).find("--unknown"), std::string::npos);
    EXPECT_NE(RefusalOf({"-z", Url}).find("-z"), std::string::npos);
}

TEST(Arguments, ARefusalNeverBreaksTheLine)
{
    EXPECT_EQ(RefusalOf({"--un\nknown\033[2J", Url}).find_first_of("\n\033"), std::string::npos);
    EXPECT_EQ(RefusalOf({"-X", "\n\033[2J", Url}).find_first_of("\n\033"), std::string::npos);
}

TEST(Arguments, ASourceIsNeeded)
{
    EXPECT_EQ(RefusalOf({}), "no source is given");
    EXPECT_EQ(RefusalOf({"-q"}), "no source is given");
    EXPECT_EQ(RefusalOf({""}), "a source is empty");
}

TEST(Arguments, AfterTwoDashesEverythingIsASource)
{
    const Arguments arguments = Parse({"--", "-q"});
    EXPECT_EQ(arguments.jobs.at(0).source.url, "-q");
    EXPECT_FALSE(arguments.quiet);
}

TEST(Arguments, ANameInBracketsIsNeverTakenApart)
{
    EXPECT_EQ(RefusalOf({"[a,b]"}), "begin a name in brackets with ./");
    EXPECT_EQ(Parse({"./[a,b]"}).jobs.at(0).source.url, "./[a,b]");
    EXPECT_EQ(Parse({"{}"}).jobs.at(0).source.url, "{}");
}

TEST(Arguments, TheOutputIsTheTarget)
{
    EXPECT_EQ(Parse({"-o", "x", Url}).jobs.at(0).target, "x");
    EXPECT_EQ(Parse({"-o", "-", Url}).jobs.at(0).target, "-");
    EXPECT_EQ(Parse({"--output=x", Url}).jobs.at(0).target, "x");
    EXPECT_EQ(RefusalOf({"-o", "", Url}), "--output: is empty");
    EXPECT_TRUE(Output::IsStandardOutput("-"));
    EXPECT_TRUE(Output::IsStandardOutput("/dev/stdout"));
    EXPECT_FALSE(Output::IsStandardOutput("./-"));
}

TEST(Arguments, SeveralSourcesNeedNamesOfTheirOwn)
{
    EXPECT_EQ(RefusalOf({Url, "/b"}),
              "several sources cannot share standard output, use -O to name files after them");

    const Arguments arguments = Parse({"-O", Url, "/b"});
    ASSERT_EQ(arguments.jobs.size(), 2U);
    EXPECT_EQ(arguments.jobs[0].target, "a");
    EXPECT_EQ(arguments.jobs[1].target, "b");
}

TEST(Arguments, TwoSourcesOfOneNameAreRefused)
{
    EXPECT_EQ(RefusalOf({"-O", "/x/a", "/y/b", "/z/a"}),
              "'/z/a': another source is to be written to 'a' already");
    EXPECT_NE(RefusalOf({"-O", "http://localhost/%61", "/y/a"}), "accepted");
}

TEST(Arguments, AFileNamedLikeStandardOutputIsAFile)
{
    EXPECT_EQ(Parse({"-O", "http://localhost/-"}).jobs.at(0).target, "./-");
}

TEST(Arguments, NothingIsToldUnlessAskedFor)
{
    const Arguments arguments = Parse({Url});
    EXPECT_FALSE(arguments.json);
    EXPECT_FALSE(arguments.trace.file);
    EXPECT_FALSE(arguments.trace.plot);
}

TEST(Arguments, NothingIsWrittenToTwice)
{
    const std::string end = " already, name another file";
    EXPECT_EQ(RefusalOf({"--trace", "", Url}), "--trace: is empty");
    EXPECT_EQ(RefusalOf({"--trace", "/dev/stdout", Url}),
              "--trace: standard output has the body" + end);
    EXPECT_EQ(RefusalOf({"--trace", "./x/../y", "-o", "y", Url}),
              "--trace: './x/../y' has the body" + end);
    EXPECT_EQ(RefusalOf({"--json", "--trace", "-", "-O", Url}),
              "--trace: standard output has --json" + end);
    EXPECT_EQ(Parse({"--trace", "-", "-O", Url}).trace.file, "-");
    EXPECT_EQ(Parse({"--trace", "./-", Url}).trace.file, "./-");
    EXPECT_EQ(RefusalOf({"--trace", "t", "--trace-plot", "t", Url}),
              "--trace-plot: 't' has --trace" + end);
    EXPECT_EQ(Parse({"--trace-plot", "p", Url}).trace.plot, "p");
}

TEST(Arguments, TheHandlerCanBeGiven)
{
    EXPECT_EQ(Parse({"--handler", "file", Url}).jobs.at(0).source.handler->name, "file");
    EXPECT_EQ(Parse({"--handler", "curl", "a"}).jobs.at(0).source.handler->name, "curl");
    EXPECT_TRUE(Parse({"--handler", "session", Url}).jobs.at(0).source.handler->IsSession());
    const std::string refusal = RefusalOf({"--handler", "ftp", Url});
    EXPECT_NE(refusal.find("must be one of session, curl, file, vendor, not 'ftp'"),
              std::string::npos)
        << refusal;
}

TEST(Arguments, HelpNamesEveryExitStatus)
{
    const auto help = std::get<Information>(ParseAny({"--help"}));
    for (const char* const status :
         {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  5 ", "\n  6 ", "\n  7 ", "\n  8 ",
          "\n  9 ", "\n  10 ", "\n  130 "}) {
        EXPECT_NE(help.find(status), std::string::npos) << status;
    }
}

TEST(Arguments, HelpFitsIntoEightyColumns)
{
    for (const std::string& line : LinesOfHelp()) {
        EXPECT_LE(line.size(), 80U) << line;
        EXPECT_EQ(line.find('\t'), std::string::npos) << line;
    }
}

TEST(Arguments, HelpHasEachOptionAndNoOther)
{
    std::vector<std::string> shown;
    for (const std::string& line : LinesOfHelp()) {
        const std::size_t begin = line.find_first_not_of(' ');
        if (begin == 2 || begin == 6) {
            if (line[begin] == '-') {
                shown.push_back(line.substr(begin, line.find("  ", begin) - begin));
            }
        }
    }
    std::vector<std::string> known = OptionForms();
    std::sort(known.begin(), known.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_GT(known.size(), 20U);
    EXPECT_EQ(shown, known);
}

TEST(Arguments, HelpNamesEveryHandler)
{
    EXPECT_NE(std::string(HelpText).find(" " + HandlerNames() + "\n"), std::string::npos);
}

TEST(Arguments, TheVersionNamesTheProgram)
{
    const auto version = std::get<Information>(ParseAny({"--version"}));
    EXPECT_EQ(version.find("vortan-transfer "), 0U);
    EXPECT_EQ(version.find("libcurl"), std::string::npos);
    EXPECT_NE(std::get<Information>(ParseAny({"--version", "-v"})).find("libcurl"),
              std::string::npos);
}

TEST(SessionOptions, ThatAreNumbersMustBeInTheirBounds)
{
    const auto refusalOf = [](const char* option, const char* value) {
        return RefusalOf({option, value, Url});
    };
    for (const char* const option : {"--connect-timeout", "--silence", "--max-time"}) {
        EXPECT_EQ(refusalOf(option, "0"), std::string(option) + ": must be more than 0 seconds");
        for (const char* const value :
             {"", ".", "x", "1s", "-1", "+1", "1e3", "1,5", "1.2.3", "nan"}) {
            EXPECT_EQ(refusalOf(option, value),
                      std::string(option) + ": must be a number of seconds such as 0.5, not '" +
                          value + "'");
        }
    }
    EXPECT_EQ(refusalOf("--connect-timeout", "86400.001"),
              "--connect-timeout: must be at most 86400 seconds, not '86400.001'");
    EXPECT_EQ(refusalOf("--silence", "99999999999999999999999"),
              "--silence: must be at most 86400 seconds, not '99999999999999999999999'");
    EXPECT_EQ(refusalOf("--max-time", "31536001"),
              "--max-time: must be at most 31536000 seconds, not '31536001'");
    EXPECT_EQ(refusalOf("--retry-delay", "86401"),
              "--retry-delay: must be at most 86400 seconds, not '86401'");
    EXPECT_EQ(refusalOf("--retry", "-1"), "--retry: must be an integer, 0 or greater, not '-1'");
    EXPECT_EQ(refusalOf("--retry", "4294967295"),
              "--retry: must be at most 4294967294, not '4294967295'");
    EXPECT_EQ(refusalOf("--max-redirs", "1.5"),
              "--max-redirs: must be an integer, 0 or greater, not '1.5'");
    EXPECT_EQ(refusalOf("--parallel-max", "0"),
              "--parallel-max: must be an integer, 1 or greater, not '0'");
    EXPECT_EQ(refusalOf("--parallel-max", "5"), "--parallel-max: must be at most 4, not '5'");
    for (const char* const value : {"", "k", "1x", "1kk", "-1", "0x10", "1.5k"}) {
        EXPECT_NE(refusalOf("--max-filesize", value).find("must be a number of bytes"),
                  std::string::npos)
            << value;
    }
    EXPECT_EQ(refusalOf("--max-filesize", "17179869184G"),
              "--max-filesize: must be at most 18446744073709551615, not '17179869184G'");
}

TEST(SessionOptions, AtTheirBoundsAreTakenByTheKit)
{
    EXPECT_TRUE(IsTakenByTheKit({Url}));
    EXPECT_TRUE(IsTakenByTheKit({"--connect-timeout", "86400", "--silence", "86400", Url}));
    EXPECT_TRUE(IsTakenByTheKit({"--max-time", "31536000", Url}));
    EXPECT_TRUE(IsTakenByTheKit({"--max-time", "0.001", Url}));
    EXPECT_TRUE(IsTakenByTheKit({"--max-time", ".0001", Url}));
    EXPECT_TRUE(IsTakenByTheKit({"--retry", "4294967294", "--retry-delay", "86400", Url}));
    EXPECT_TRUE(IsTakenByTheKit({"--retry", "0", "--retry-delay", "0", Url}));
    EXPECT_TRUE(IsTakenByTheKit({"--max-filesize", "17179869183G", "--max-redirs", "0", Url}));
    EXPECT_TRUE(IsTakenByTheKit({"-k", Url}));
}

TEST(SessionOptions, ALimitThatExceedsTheWholeTimeIsRefused)
{
    EXPECT_EQ(RefusalOf({"--max-time", "5", "--connect-timeout", "6", Url}),
              "--connect-timeout: must not exceed --max-time");
    EXPECT_EQ(RefusalOf({"--max-time", "5", "--silence", "5.001", Url}),
              "--silence: must not exceed --max-time");
    EXPECT_EQ(RefusalOf({"--max-time", "5", "--silence", "5", Url}), "accepted");
}

TEST(SessionOptions, AreRefusedWithAnotherHandler)
{
    for (const char* const handler : {"curl", "file", "vendor"}) {
        for (const std::vector<const char*>& option :
             std::vector<std::vector<const char*>>{{"--connect-timeout", "1"},
                                                   {"--max-time", "1"},
                                                   {"--silence", "1"},
                                                   {"--retry", "1"},
                                                   {"--retry-delay", "1"},
                                                   {"--max-redirs", "1"},
                                                   {"--max-filesize", "1"},
                                                   {"--cacert", "x"},
                                                   {"--capath", "x"},
                                                   {"--insecure"},
                                                   {"--cert", "x"},
                                                   {"--key", "x"},
                                                   {"--user", "a:b"},
                                                   {"--continue"},
                                                   {"--if-changed"},
                                                   {"--sha256", "x"},
                                                   {"--sha256-file", "x"},
                                                   {"--upload-file", "x"}}) {
            std::vector<const char*> arguments = {"--handler", handler, Url};
            arguments.insert(arguments.end(), option.begin(), option.end());
            EXPECT_EQ(RefusalOf(arguments),
                      std::string(option[0]) + ": cannot be combined with --handler " + handler);
        }
    }
    EXPECT_EQ(RefusalOf({"--handler", "session", "--retry", "1", Url}), "accepted");
}

TEST(SessionOptions, FilesOfCertificatesMustExist)
{
    const File file("x");
    for (const char* const option : {"--cacert", "--cert"}) {
        EXPECT_EQ(RefusalOf({option, "/nowhere/x", Url}),
                  std::string(option) + ": '/nowhere/x': No such file or directory");
        EXPECT_EQ(RefusalOf({option, "/", Url}), std::string(option) + ": '/' must be a file");
        EXPECT_EQ(RefusalOf({option, file.Name(), Url}), "accepted");
    }
    EXPECT_EQ(RefusalOf({"--capath", file.Name(), Url}),
              "--capath: '" + file.Path() + "' must be a folder");
    EXPECT_EQ(RefusalOf({"--capath", "/", Url}), "accepted");
    EXPECT_EQ(RefusalOf({"--cert", file.Name(), "--key", "/nowhere/x", Url}),
              "--key: '/nowhere/x': No such file or directory");
    EXPECT_EQ(RefusalOf({"--key", file.Name(), Url}),
              "--key: needs the certificate that it belongs to, name it with --cert");
    EXPECT_TRUE(IsTakenByTheKit({"--cert", file.Name(), Url}));
    EXPECT_EQ(RefusalOf({"-k", "--cacert", file.Name(), Url}),
              "--insecure: cannot be combined with --cacert");
    EXPECT_EQ(RefusalOf({"-k", "--capath", "/", Url}),
              "--insecure: cannot be combined with --capath");
}

TEST(SessionOptions, CredentialsAreSplitAtTheFirstColon)
{
    const auto credentials = Parse({"-u", "name:a:b", Url}).credentials;
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->user, "name");
    EXPECT_EQ(credentials->password, "a:b");
    EXPECT_EQ(Parse({"-u", "name:", Url}).credentials->password, "");
    EXPECT_FALSE(Parse({Url}).credentials);
    for (const char* const wrong : {"secret", ":secret", ""}) {
        EXPECT_EQ(RefusalOf({"-u", wrong, Url}), "--user: must be USER:PASSWORD");
    }
    EXPECT_EQ(RefusalOf({"-u", "a:secret\n", Url}), "--user: must not contain control characters");
}

TEST(SessionOptions, PasswordsAreOverwrittenInTheArguments)
{
    const auto hidden = [](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "vortan-transfer");
        std::vector<char*> pointers(arguments.size());
        std::transform(arguments.begin(), arguments.end(), pointers.begin(),
                       [](std::string& argument) { return argument.data(); });
        const int count = static_cast<int>(pointers.size());
        HidePasswords(std::get<Arguments>(ParseArguments(count, pointers.data())), count,
                      pointers.data());
        return std::vector<std::string>(arguments.begin() + 1, arguments.end());
    };
    using Texts = std::vector<std::string>;
    EXPECT_EQ(hidden({"-u", "me:secret", Url}), (Texts{"-u", "me:******", Url}));
    EXPECT_EQ(hidden({"-qume:secret", Url}), (Texts{"-qume:******", Url}));
    EXPECT_EQ(hidden({"--user=me:secret", Url}), (Texts{"--user=me:******", Url}));
    EXPECT_EQ(hidden({"http://me:secret@host/a@b"}), (Texts{"http://me:******@host/a@b"}));
    EXPECT_EQ(hidden({"http://me:s@host/"}), (Texts{"http://me:*@host/"}));
    EXPECT_EQ(hidden({"-o", "a:b@c", Url}), (Texts{"-o", "a:b@c", Url}));
}

TEST(DownloadOptions, AreTaken)
{
    const Arguments arguments = Parse({"-c", "--if-changed", "--sha256", Hash.c_str(), "-O", Url});
    EXPECT_TRUE(arguments.continues);
    EXPECT_TRUE(arguments.ifChanged);
    EXPECT_EQ(arguments.jobs.at(0).sha256, Hash);
    const Arguments none = Parse({"-O", Url});
    EXPECT_FALSE(none.continues);
    EXPECT_FALSE(none.ifChanged);
    EXPECT_EQ(none.jobs.at(0).sha256, "");
    EXPECT_TRUE(Parse({"--continue", "-o", "x", Url}).continues);
    EXPECT_FALSE(Parse({"--continue", "-o", "x", Url}).ifChanged);
}

TEST(DownloadOptions, NeedARegularFile)
{
    const File list(Hash + "  null\n" + Hash + "  -\n" + Hash + "  a\n");
    for (const std::vector<const char*>& option :
         std::vector<std::vector<const char*>>{{"--continue"},
                                               {"--if-changed"},
                                               {"--sha256", Hash.c_str()},
                                               {"--sha256-file", list.Name()}}) {
        const auto refusalOf = [&option](std::vector<const char*> arguments) {
            arguments.insert(arguments.end(), option.begin(), option.end());
            return RefusalOf(arguments);
        };
        const std::string name = option[0];
        EXPECT_EQ(refusalOf({Url}),
                  name +
                      ": standard output is not a regular file, name one with --output or "
                      "--remote-name");
        EXPECT_EQ(refusalOf({Url, "-o", "/dev/null"}),
                  name +
                      ": '/dev/null' is not a regular file, name one with --output or "
                      "--remote-name");
        EXPECT_EQ(refusalOf({"/a", "-o", "a"}),
                  name + ": only for http: and https: sources, not for '/a'");
        EXPECT_EQ(refusalOf({"-i", "-O", Url}), name + ": cannot be combined with --include");
        EXPECT_EQ(refusalOf({"--no-fail", "-O", Url}),
                  name + ": cannot be combined with --no-fail");
        EXPECT_EQ(refusalOf({"-I", "-O", Url}), name + ": only with the method GET");
        EXPECT_EQ(refusalOf({"-d", "x", "-O", Url}), name + ": only with the method GET");
        EXPECT_EQ(refusalOf({"-H", "RANGE: bytes=1-", "-O", Url}),
                  name + ": cannot be combined with a header Range");
        EXPECT_EQ(refusalOf({"-O", Url}), "accepted");
    }
}

TEST(DownloadOptions, AHashHasSixtyFourHexadecimalDigits)
{
    const std::string upper = std::string(32, 'F') + std::string(32, '0');
    EXPECT_EQ(Parse({"--sha256", upper.c_str(), "-O", Url}).jobs.at(0).sha256,
              std::string(32, 'f') + std::string(32, '0'));
    for (const std::string& wrong :
         {std::string(), Hash + "a", Hash.substr(1), Hash.substr(1) + "g", Hash.substr(1) + " "}) {
        EXPECT_EQ(RefusalOf({"--sha256", wrong.c_str(), "-O", Url}),
                  "--sha256: must be 64 hexadecimal digits, not '" + wrong + "'");
    }
    EXPECT_EQ(RefusalOf({"--sha256", Hash.c_str(), "-O", Url, "http://localhost/b"}),
              "--sha256: is for one source, use --sha256-file for several");
    EXPECT_EQ(RefusalOf({"--sha256", Hash.c_str(), "--sha256-file", "x", "-O", Url}),
              "--sha256: cannot be combined with --sha256-file");
}

TEST(DownloadOptions, HashesAreLookedUpByTheNamesOfTargetAndUrl)
{
    const std::string other(64, 'B');
    const File list("# comment\n\n" + Hash + "  dist/a\r\n" + other + " *b\n\\" + Hash +
                    "  new\\nline\\\\\n");
    const auto parse = [&list](std::vector<const char*> arguments) {
        arguments.insert(arguments.end(), {"--sha256-file", list.Name()});
        return Parse(arguments);
    };
    const auto jobs = parse({"-O", Url, "http://localhost/b"}).jobs;
    EXPECT_EQ(jobs.at(0).sha256, Hash);
    EXPECT_EQ(jobs.at(1).sha256, std::string(64, 'b'));
    EXPECT_EQ(parse({"-o", "./b", Url}).jobs.at(0).sha256, std::string(64, 'b'));
    EXPECT_EQ(parse({"-o", "c", Url}).jobs.at(0).sha256, Hash);
    EXPECT_EQ(parse({"-o", "new\nline\\", "http://localhost/c"}).jobs.at(0).sha256, Hash);
    EXPECT_EQ(RefusalOf({"--sha256-file", list.Name(), "-o", "c", "http://localhost/d"}),
              "--sha256-file: has no hash for 'c' of 'http://localhost/d'");
}

TEST(DownloadOptions, AListOfHashesThatIsNoneIsRefusedWithTheLine)
{
    for (const std::string& wrong :
         {Hash, Hash + " a", Hash + "  ", Hash.substr(1) + "  a", Hash + "   "}) {
        const File list(std::string(Hash).append("  a\n").append(wrong).append("\n"));
        const std::string refusal = RefusalOf({"--sha256-file", list.Name(), "-O", Url});
        if (wrong != Hash + "   ") {  // a name may be a space
            EXPECT_EQ(refusal,
                      list.Path() + ":2: must be a SHA-256 hash, two spaces and a file name");
        } else {
            EXPECT_EQ(refusal, "accepted");
        }
    }
    const File twice(Hash + "  x/a\n" + std::string(64, 'b') + "  y/a\n");
    EXPECT_EQ(RefusalOf({"--sha256-file", twice.Name(), "-O", Url}),
              "'" + twice.Path() + "': has several hashes for 'a'");
    EXPECT_EQ(RefusalOf({"--sha256-file", "/nowhere/x", "-O", Url}),
              "--sha256-file: '/nowhere/x': No such file or directory");
}

TEST(InputFile, HasASourceInEachLine)
{
    const File list(
        "# comment\n\n \thttp://localhost/b \r\n/c\n  # another\nhttp://u:p@localhost/d");
    const auto jobs = Parse({"-O", "--input-file", list.Name(), Url}).jobs;
    ASSERT_EQ(jobs.size(), 4U);
    EXPECT_EQ(jobs[0].source.url, Url);
    EXPECT_EQ(jobs[1].source.url, "http://localhost/b");
    EXPECT_EQ(jobs[2].source.handler->name, "file");
    EXPECT_EQ(jobs[3].source.text, "http://u:***@localhost/d");
}

TEST(InputFile, ThatIsWrongIsRefusedWithTheLine)
{
    const File list("/a\n\nftp://x\n");
    EXPECT_EQ(
        RefusalOf({"-O", "--input-file", list.Name()}).find(list.Path() + ":3: unknown scheme"),
        0U);
    const File malformed("http://\n");
    EXPECT_EQ(RefusalOf({"-O", "--input-file", malformed.Name()}),
              malformed.Path() + ":1: 'http://': malformed http: or https: URL");
    const File zero(std::string("/a\n/b\0c\n", 8));
    EXPECT_EQ(RefusalOf({"-O", "--input-file", zero.Name()}), zero.Path() + ":2: has a zero byte");
    const File empty("# none\n");
    EXPECT_EQ(RefusalOf({"-O", "--input-file", empty.Name()}),
              "--input-file: '" + empty.Path() + "' has no source");
    EXPECT_EQ(RefusalOf({"--input-file", "/nowhere/x"}),
              "--input-file: '/nowhere/x': No such file or directory");
    EXPECT_EQ(RefusalOf({"--input-file", "/dev/zero"}),
              "--input-file: '/dev/zero' is larger than 16 MiB");
    EXPECT_EQ(RefusalOf({"--input-file", "-", "-d", "@-"}),
              "--data: --input-file reads standard input already, name a file");
    EXPECT_EQ(RefusalOf({"--handler", "vendor", "--resource", "/a", "--input-file", "x"}),
              "--resource: takes the place of a source, leave out 'x'");
}

TEST(TargetOptions, EachSourceCanHaveItsOwnOutput)
{
    const auto jobs = Parse({"-o", "x", Url, "-o", "y", "/b"}).jobs;
    ASSERT_EQ(jobs.size(), 2U);
    EXPECT_EQ(jobs[0].target, "x");
    EXPECT_EQ(jobs[1].target, "y");
    EXPECT_EQ(RefusalOf({"-o", "x", "-o", "y", Url, "/b", "/c"}),
              "3 sources, but 2 -o: give each its own");
    EXPECT_EQ(RefusalOf({"-o", "x", "-o", "y", Url}), "1 source, but 2 -o: give each its own");
    EXPECT_EQ(RefusalOf({"-o", "x", Url, "/b"}), "2 sources, but 1 -o: give each its own");
    EXPECT_NE(RefusalOf({"-o", "x", "-o", "./x", Url, "/b"}), "accepted");
    EXPECT_NE(RefusalOf({"-o", "-", "-o", "-", Url, "/b"}), "accepted");
}

TEST(TargetOptions, AFolderHoldsWhatHasNoPathFromTheRoot)
{
    const auto targetOf = [](std::vector<const char*> arguments) {
        arguments.insert(arguments.end(), {"--output-dir", "/tmp"});
        return Parse(arguments).jobs.at(0).target;
    };
    EXPECT_EQ(targetOf({"-O", Url}), "/tmp/a");
    EXPECT_EQ(targetOf({"-o", "b", Url}), "/tmp/b");
    EXPECT_EQ(targetOf({"-o", "/b", Url}), "/b");
    EXPECT_EQ(targetOf({"-o", "-", Url}), "-");
    EXPECT_EQ(Parse({"-O", "--output-dir", "/", Url}).jobs.at(0).target, "/a");
    EXPECT_EQ(RefusalOf({"--output-dir", "/tmp", Url}),
              "--output-dir: name the files in it with -o or -O");
    EXPECT_EQ(RefusalOf({"-O", "--output-dir", "/nowhere", Url}),
              "--output-dir: '/nowhere': No such file or directory");
    EXPECT_EQ(RefusalOf({"-O", "--output-dir", "/dev/null", Url}),
              "--output-dir: '/dev/null' must be a folder");
}

TEST(Arguments, AnUploadIsARegularFileForOneUrl)
{
    const File file("x");
    const Arguments arguments = Parse({"-T", file.Name(), Url});
    EXPECT_EQ(arguments.upload, file.Path());
    EXPECT_EQ(arguments.request.method, HttpMethod::EhttpPut);
    EXPECT_TRUE(arguments.request.requestBody.empty());
    EXPECT_EQ(Parse({"-T", file.Name(), "-X", "POST", Url}).request.method, HttpMethod::EhttpPost);
    EXPECT_EQ(RefusalOf({"-T", file.Name(), "-X", "GET", Url}),
              "--upload-file: only POST and PUT send data");
    EXPECT_EQ(RefusalOf({"-T", file.Name(), "-I", Url}),
              "--upload-file: only POST and PUT send data");
    EXPECT_EQ(RefusalOf({"-T", file.Name(), "-d", "x", Url}),
              "--upload-file: cannot be combined with --data");
    EXPECT_EQ(RefusalOf({"-T", file.Name(), "-O", Url, "http://localhost/b"}),
              "--upload-file: name one URL to send it to");
    EXPECT_EQ(RefusalOf({"-T", "/nowhere/x", Url}),
              "--upload-file: '/nowhere/x': No such file or directory");
    EXPECT_EQ(RefusalOf({"-T", "/dev/null", Url}),
              "--upload-file: '/dev/null' is not a regular file, send it with --data @FILE");
    EXPECT_EQ(RefusalOf({"-T", file.Name(), "/a"}), "'/a': a file can only be fetched");
    EXPECT_EQ(RefusalOf({"-T", file.Name(), "-c", "-O", Url}),
              "--continue: only with the method GET");
}

TEST(Arguments, HeadAndUserAgentHaveOptionsOfTheirOwn)
{
    EXPECT_EQ(Parse({"-I", Url}).request.method, HttpMethod::EhttpHead);
    EXPECT_TRUE(Parse({"--head", Url}).includeHeader);
    EXPECT_EQ(RefusalOf({"-I", "-X", "GET", Url}), "--head: cannot be combined with --method");
    const auto headers = Parse({"-H", "A: 1", "-A", " me/1 ", Url}).request.headers;
    const decltype(headers) expected = {{"A", "1"}, {"User-Agent", "me/1"}};
    EXPECT_EQ(headers, expected);
    EXPECT_EQ(RefusalOf({"-A", "x", "-H", "user-agent: y", Url}),
              "--user-agent: cannot be combined with a --header of that name");
    EXPECT_EQ(RefusalOf({"-A", "x\r\ny: z", Url}).find("--user-agent: must be one line"), 0U);
}

TEST(Arguments, OptionsHaveTheNamesThatPeopleKnow)
{
    for (const char* const name : {"-q", "-s", "--quiet", "--silent"}) {
        EXPECT_TRUE(Parse({name, Url}).quiet) << name;
    }
    EXPECT_EQ(RefusalOf({"-L", "--location", Url}), "accepted");
    EXPECT_EQ(Parse({Url}).parallel, 4U);
    EXPECT_EQ(Parse({"--parallel-max", "1", Url}).parallel, 1U);
}
