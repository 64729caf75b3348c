#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/LibraryLog.h"
#include "base/Text.h"
#include "transfer/FailureCause.h"

using namespace VORTAN_TRANSFER;
using VORTAN_MW::KIT::Category;
using namespace std::string_literals;

extern "C" int __dlog_print(int, int, const char*, const char*, ...);  // NOLINT: the log's name

namespace {

constexpr const char* AnyUrl = "http://localhost/";

Failure FailureWith(Category category, const std::string& sentence, long status = 0)
{
    return FailureOf(MakeSource(AnyUrl, nullptr), "out", {category, status, sentence, "", ""});
}

// Of a handler of the library's.
Failure FailureOfHandler(const std::string& source, const std::string& loggedError)
{
    return FailureOf(
        MakeSource(source, nullptr), "out",
        {Category::HandlerFailed, 0, "The request's handler failed.", "", loggedError});
}

}  // namespace

TEST(Printable, LeavesTextAlone)
{
    EXPECT_EQ(Printable("a b\\c'\"\xC3\xA4\xC2\xA0\xE2\x82\xAC"),
              "a b\\c'\"\xC3\xA4\xC2\xA0\xE2\x82\xAC");
    EXPECT_EQ(Printable("\xC2"), "\xC2");
    EXPECT_EQ(Printable(""), "");
}

TEST(Printable, EscapesControlCharacters)
{
    EXPECT_EQ(Printable("\n\r\t\033[2J\x7F\0x"s), "\\n\\r\\t\\x1b[2J\\x7f\\x00x");
    EXPECT_EQ(Printable("a\xC2\x9B"
                        "b\xC2\x80"),
              "a\\xc2\\x9bb\\xc2\\x80");
}

TEST(Printable, EscapesControlCharactersOfEightBits)
{
    EXPECT_EQ(Printable("a\x9B"
                        "b\x80\x9F"),
              "a\\x9bb\\x80\\x9f");
    EXPECT_EQ(Printable("\xC3\xA4\x9B\xE4"), "\xC3\xA4\\x9b\xE4");
}

TEST(Printable, EscapesWhatTurnsTheDirectionOfText)
{
    EXPECT_EQ(Printable("a\xE2\x80\xAE"
                        "b"),
              "a\\xe2\\x80\\xaeb");
    for (const std::string mark :
         {"\xD8\x9C", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB",
          "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7",
          "\xE2\x81\xA8", "\xE2\x81\xA9"}) {
        EXPECT_EQ(Printable(mark).size(), 4 * mark.size()) << Printable(mark);
    }
    // Their neighbours.
    const std::string others =
        "\xD8\x9B\xE2\x80\x8D\xE2\x80\x90\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA";
    EXPECT_EQ(Printable(others), others);
}

TEST(Printable, TakesNoBytesTogetherThatAreNoCharacter)
{
    // U+001B and U+202E in more bytes than they need, a surrogate, a character beyond the last one,
    // one that ends early, and bytes that begin none.
    EXPECT_EQ(Printable("\xC0\x9B"), "\xC0\\x9b");
    EXPECT_EQ(Printable("\xF0\x82\x80\xAE"), "\xF0\\x82\\x80\xAE");
    EXPECT_EQ(Printable("\xED\xA0\x80"), "\xED\xA0\\x80");
    EXPECT_EQ(Printable("\xF4\x90\x80\x80"), "\xF4\\x90\\x80\\x80");
    EXPECT_EQ(Printable("\xE2\x80x"), "\xE2\\x80x");
    EXPECT_EQ(Printable("\xF5\x80\xFF"), "\xF5\\x80\xFF");
    EXPECT_EQ(Printable("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

TEST(TerminalText, LeavesTextAndLinesAlone)
{
    const std::string text = "a\tb\n\r\nc\xC3\xA4\xE2\x82\xAC";
    TerminalText terminal;
    EXPECT_EQ(terminal.Next(text), text);
    EXPECT_EQ(terminal.Rest(), "");
}

TEST(TerminalText, EscapesWhatWouldSteerTheTerminal)
{
    TerminalText terminal;
    EXPECT_EQ(terminal.Next("\033[2J\b\x7F\0x\xC2\x9By\rz"s),
              "\\x1b[2J\\x08\\x7f\\x00x\\xc2\\x9by\\rz");
}

TEST(TerminalText, WaitsForTheRestOfACharacterAndOfALineEnd)
{
    TerminalText terminal;
    EXPECT_EQ(terminal.Next("a\xC2"), "a");
    EXPECT_EQ(terminal.Next("\x9B\r"), "\\xc2\\x9b");
    EXPECT_EQ(terminal.Next(""), "");
    EXPECT_EQ(terminal.Next("\n\r"), "\r\n");
    EXPECT_EQ(terminal.Next("b\xC2"), "\\rb");
    EXPECT_EQ(terminal.Next("\xA0\r"), "\xC2\xA0");
    EXPECT_EQ(terminal.Rest(), "\\r");
    EXPECT_EQ(terminal.Rest(), "");
}

TEST(TerminalText, ShowsACharacterOnlyWhenAllOfItHasArrived)
{
    for (const std::string character : {"\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        TerminalText terminal;
        for (std::size_t index = 0; index + 1 < character.size(); ++index) {
            EXPECT_EQ(terminal.Next(character.substr(index, 1)), "");
        }
        EXPECT_EQ(terminal.Next(character.substr(character.size() - 1)), character);
    }
    TerminalText terminal;
    EXPECT_EQ(terminal.Next("\xE2"), "");
    EXPECT_EQ(terminal.Next("\x80"), "");
    EXPECT_EQ(terminal.Next("\xAEx"), "\\xe2\\x80\\xaex");
}

TEST(TerminalText, ShowsACharacterThatIsCutOffInTheEnd)
{
    TerminalText terminal;
    EXPECT_EQ(terminal.Next("a\xE2\x80"), "a");
    EXPECT_EQ(terminal.Rest(), "\xE2\\x80");
    EXPECT_EQ(terminal.Next("\xE2\x80"), "");
    EXPECT_EQ(terminal.Next("b"),
              "\xE2\\x80"
              "b");
}

TEST(FailureCause, NamesTheStatusOfAnHttpError)
{
    const Failure failure = FailureWith(
        Category::HttpStatus, "The server answered with HTTP status 404 (host localhost).", 404);
    EXPECT_EQ(failure.cause, "HTTP status 404");
    EXPECT_EQ(failure.status, StatusIsError);
    for (const long status : {401L, 407L}) {
        EXPECT_EQ(FailureWith(Category::HttpStatus, "", status).status, NotAuthorized);
    }
    EXPECT_EQ(FailureWith(Category::HttpStatus, "", 403).status, StatusIsError);
}

TEST(FailureCause, IsTheKitsSentenceWithoutTheHost)
{
    EXPECT_EQ(FailureWith(Category::ConnectionRefused,
                          "The host refused the connection (host localhost).")
                  .cause,
              "the host refused the connection");
    EXPECT_EQ(FailureWith(Category::OutOfMemory, "").cause, "");
}

TEST(FailureCause, SaysWhatToTryWhereTlsFails)
{
    const std::string sentence = "No (host localhost).";
    const Failure untrusted = FailureWith(Category::TlsNotTrusted, sentence);
    EXPECT_EQ(untrusted.cause,
              "no; try --cacert with the server's authority, and check this machine's clock");
    EXPECT_EQ(untrusted.status, TlsFailed);
    const Failure failed = FailureWith(Category::TlsFailed, sentence);
    EXPECT_EQ(failed.cause,
              "no; check the port, and give --cert if the server wants a certificate");
    EXPECT_EQ(failed.status, TlsFailed);
}

TEST(FailureCause, NamesTheOptionsOfALimit)
{
    EXPECT_EQ(FailureWith(Category::TimedOut, "The transfer took longer.").cause,
              "it took longer than --connect-timeout, --silence or --max-time allow");
    EXPECT_EQ(FailureWith(Category::TooLarge, "The response is larger.").cause,
              "the response is longer than allowed (--max-filesize for its body)");
}

TEST(FailureCause, NamesTheFileThatCannotBeWritten)
{
    EXPECT_EQ(FailureWith(Category::FileFailed,
                          "The file could not be written: No space left on device (host a).")
                  .cause,
              "cannot write 'out': No space left on device");
    const Failure failure = FailureWith(
        Category::Busy, "The file is being written by another transfer: process 7 (host a).");
    EXPECT_EQ(failure.cause,
              "cannot write 'out': the file is being written by another transfer: process 7");
    EXPECT_EQ(failure.status, CannotWrite);
}

TEST(FailureCause, NamesTheTargetOfARedirectWithoutItsPassword)
{
    const FailedTransfer failed = {Category::NameNotFound, 302, "It failed.",
                                   "http://user:secret@example.org/\033", ""};
    EXPECT_EQ(FailureOf(MakeSource(AnyUrl, nullptr), "out", failed).cause,
              "redirected to http://user:***@example.org/\\x1b: it failed");
}

TEST(FailureCause, DecidesTheExitStatus)
{
    const std::pair<Category, ExitStatus> statuses[] = {
        {Category::NameNotFound, NetworkFailed},
        {Category::ConnectionRefused, NetworkFailed},
        {Category::NotConnected, NetworkFailed},
        {Category::ConnectionLost, NetworkFailed},
        {Category::InvalidResponse, ProtocolViolated},
        {Category::RedirectRefused, ProtocolViolated},
        {Category::TooLarge, ProtocolViolated},
        {Category::TimedOut, TookTooLong},
        {Category::WrongHash, WrongContent},
        {Category::Changed, WrongContent},
        {Category::FileFailed, CannotWrite},
        {Category::Cancelled, Interrupted},
        {Category::UploadFailed, TransferFailed},
        {Category::HandlerFailed, TransferFailed},
    };
    for (const auto& [category, status] : statuses) {
        EXPECT_EQ(FailureWith(category, "It failed.").status, status)
            << static_cast<std::uint32_t>(category);
    }
}

TEST(FailureCause, OfAHandlerIsTheReasonInTheLog)
{
    EXPECT_EQ(FailureOfHandler(AnyUrl,
                               "curl_easy_perform() failed: 'Couldn't connect to server', "
                               "http-code: 0 accessing http://localhost/")
                  .cause,
              "Couldn't connect to server");
    EXPECT_EQ(FailureOfHandler(AnyUrl, "Failed to do it\n").cause, "Failed to do it\\n");
    EXPECT_EQ(FailureOfHandler(AnyUrl, "").cause, "the handler failed; -v shows the library's log");
}

TEST(FailureCause, OfAFileIsWhatTheSystemSays)
{
    EXPECT_EQ(FailureOfHandler("/nowhere/x", "").cause, "No such file or directory");
    EXPECT_EQ(FailureOfHandler("/", "").cause, "Is a directory");
    EXPECT_EQ(FailureOfHandler("/dev/null", "").cause, "Is not a regular file");
    EXPECT_EQ(FailureOfHandler("/proc/self/mem", "").cause, "Input/output error");
}

TEST(FailureCause, OfAFileThatMakesReadersWaitIsThatItHasNoEnd)
{
    // Like /proc/kmsg it decides by itself what poll() reports, and everybody may open it.
    const Failure failure = FailureOfHandler("/proc/self/mountinfo", "");
    EXPECT_EQ(failure.cause, "Has no end, copy what you need of it to a file first");
    EXPECT_EQ(failure.status, CannotWrite);
    EXPECT_EQ(FailureOfHandler("/proc/self/mem", "").status, TransferFailed);
}

TEST(LibraryLog, RemembersTheMessageOfTheLastError)
{
    __dlog_print(0, 6, "VORTAN", "%s: %s(%d) > \033[31m%s\033[0m", "a.cpp", "F", 1, "one > two");
    __dlog_print(0, 4, "VORTAN", "%s: %s(%d) > \033[32m%s\033[0m", "a.cpp", "F", 2, "fine");
    EXPECT_EQ(LastLibraryError(), "one > two");
}

TEST(LibraryLog, RemembersAnErrorOfAnyLengthAndForm)
{
    const std::string longMessage(100000, 'x');
    __dlog_print(0, 6, "VORTAN", "%s: %s(%d) > \033[31m%s\033[0m", "a.cpp", "F", 1,
                 longMessage.c_str());
    EXPECT_EQ(LastLibraryError(), longMessage);
    __dlog_print(0, 6, "OTHER", "%s", "no such form");
    EXPECT_EQ(LastLibraryError(), "no such form");
}
