// What the queue makes of requests: retries, continuations, files, futures, executors.

#include <FileReaderFactory.h>
#include <FileSink.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>

#include "CaughtLog.h"
#include "FileClient.h"
#include "Gate.h"
#include "IndexedBytes.h"
#include "QueueClient.h"
#include "QueuedRequest.h"
#include "ScriptedServer.h"

using namespace VORTAN_MW;  // NOLINT(google-build-using-namespace)
using Answer = ScriptedServer::Answer;
using KIT::Category;
using KIT::Ticket;
using KIT::TransferQueue;
using Then = Answer::Then;
using Kind = KIT::TransferEvent::Kind;

namespace {

class KitQueuedRequest : public ::testing::Test
{
protected:
    // Sends at most so many bytes of each body.
    Answer Serve(const ScriptedServer::Request& request, std::size_t most) const
    {
        return {WholeOrRest(version, request.Value("Range"), request.Value("If-Range"), most),
                Then::Close};
    }

    // A request that collects what it receives.
    RequestPtr Collecting(const std::string& url, bool segmented)
    {
        RequestPtr request = QueueRequest(url);
        request->segmented = segmented;
        request->headerCallback = [this](const auto& chunk, void*) {
            header.append(chunk->begin(), chunk->end());
            ++headerCalls;
        };
        request->dataCallback = [this](const auto& chunk, void*) {
            body.append(chunk->begin(), chunk->end());
            ++bodyCalls;
        };
        return request;
    }

    // The messages of the kit's lines.
    std::vector<std::string> KitLines() const
    {
        std::vector<std::string> messages;
        for (const LogLine& line : log.Lines()) {
            if (line.tag == "VORTANKIT") {
                messages.push_back(line.message);
            }
        }
        return messages;
    }

    const CaughtLog log;
    const TemporaryFolder folder;
    const std::string path = folder.Path("file");
    const Version version{IndexedText(LongLength)};
    std::shared_ptr<RecordingQueueObserver> observer = std::make_shared<RecordingQueueObserver>();
    std::string header;
    std::string body;
    int headerCalls = 0;
    int bodyCalls = 0;
};

class KitQueuedRequestEachWay : public KitQueuedRequest, public ::testing::WithParamInterface<bool>
{
};

INSTANTIATE_TEST_SUITE_P(Each, KitQueuedRequestEachWay, ::testing::Bool(), [](const auto& each) {
    return each.param ? std::string("Segmented") : std::string("Plain");
});

// A thread that runs what it is given.
class OneThread
{
public:
    OneThread() : m_Thread([this] { m_Run(); }) {}
    OneThread(const OneThread&) = delete;
    OneThread& operator=(const OneThread&) = delete;
    ~OneThread()
    {
        Post([this] { m_IsOver = true; });
        m_Thread.join();
    }

    void Post(std::function<void()> closure)
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_Closures.push_back(std::move(closure));
        m_Changed.notify_one();
    }
    std::thread::id Id() const { return m_Thread.get_id(); }

private:
    void m_Run()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (!m_IsOver) {
            m_Changed.wait(lock, [this] { return !m_Closures.empty(); });
            const std::function<void()> closure = std::move(m_Closures.front());
            m_Closures.pop_front();
            lock.unlock();
            closure();
            lock.lock();
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<std::function<void()>> m_Closures;
    bool m_IsOver = false;
    std::thread m_Thread;
};

}  // namespace

TEST_P(KitQueuedRequestEachWay, GoesOnWhereItBrokeOff)
{
    ScriptedServer server([this](const auto& request) { return Serve(request, 300001); });
    TransferQueue queue(LocalSession(), observer);
    const Ticket ticket = queue.Add(Collecting(server.Url(), GetParam()));
    EXPECT_EQ(observer->OutcomeOf(ticket), Category::Success);
    EXPECT_TRUE(body == version.body);
    EXPECT_EQ(header.find("HTTP/1.1 200 OK\r\n"), 0U);
    EXPECT_EQ(header.find("HTTP", 1), std::string::npos);
    EXPECT_EQ(headerCalls, 1);
    EXPECT_EQ(server.Requests().size(), 5U);
}

TEST_P(KitQueuedRequestEachWay, DeliversNothingOfAFailure)
{
    ScriptedServer server(std::vector<Answer>{{HttpResponse("HTTP/1.1 404 No", "page")}});
    TransferQueue queue(LocalSession(), observer);
    const Ticket ticket = queue.Add(Collecting(server.Url(), GetParam()));
    EXPECT_EQ(observer->OutcomeOf(ticket), Category::HttpStatus);
    EXPECT_EQ(observer->Of(ticket).status, 404);
    EXPECT_EQ(bodyCalls, 0);
    EXPECT_EQ(headerCalls, GetParam() ? 1 : 0);  // a segmented one sees why
}

TEST_F(KitQueuedRequest, ThatCannotGoOnFailsAfterItsFirstByte)
{
    ScriptedServer server(
        std::vector<Answer>{{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\npart", Then::Close}});
    TransferQueue queue(LocalSession(), observer);
    const Ticket ticket = queue.Add(Collecting(server.Url(), true));
    EXPECT_EQ(observer->OutcomeOf(ticket), Category::ConnectionLost);
    EXPECT_EQ(server.Requests().size(), 1U);
    EXPECT_EQ(body, "part");
}

TEST_F(KitQueuedRequest, WithoutCallbacksDropsItsBody)
{
    ScriptedServer server(std::vector<Answer>{{Good}});
    TransferQueue queue(LocalSession(), observer);
    RequestPtr request = QueueRequest(server.Url());
    request->method = HttpMethod::EhttpPut;
    request->requestBody = "upload";
    EXPECT_EQ(observer->OutcomeOf(queue.Add(std::move(request))), Category::Success);
    EXPECT_EQ(server.Requests().at(0).body, "upload");
}

TEST_F(KitQueuedRequest, LeavesNoCredentialsInTheLog)
{
    TransferQueue queue(LocalSession(), observer);
    const Ticket refused = queue.Add(QueueRequest("http://user:pass@word@127.0.0.1/@path"));
    EXPECT_EQ(observer->OutcomeOf(refused), Category::InvalidRequest);
    EXPECT_EQ(log.Count("Url: http://127.0.0.1/@path"), 1U);
    for (const std::string& line : log.Summaries()) {
        EXPECT_EQ(line.find("word"), std::string::npos) << line;
    }
}

TEST_F(KitQueuedRequest, IsDestroyedBeforeItsOutcome)
{
    const auto owned = std::make_shared<int>(0);
    std::atomic<long> owners{0};
    observer->whenOver = [&](Ticket) { owners += owned.use_count(); };
    {
        TransferQueue queue(LocalSession(), observer);
        RequestPtr request =
            QueueRequest([](const auto&) { return true; }, [copy = owned] { EXPECT_TRUE(copy); });
        request->dataCallback = [owned](const auto&, void*) {};
        queue.Add(std::move(request));
        EXPECT_TRUE(observer->WaitForOutcomes(1));
    }
    EXPECT_EQ(owners, 1);
}

TEST_F(KitQueuedRequest, OfAnotherHandlerIsTriedAgainOnlyIfAsked)
{
    TransferQueue queue(LocalSession(), observer);
    std::atomic<int> tries{0};
    const auto succeedsAtThird = [&tries](const auto&) { return ++tries == 3; };
    const Ticket once = queue.Add(QueueRequest(succeedsAtThird));
    EXPECT_EQ(observer->OutcomeOf(once), Category::HandlerFailed);
    EXPECT_EQ(observer->Of(once).sentence, "The request's handler failed.");
    tries = 0;
    const Ticket often = queue.Add(QueueRequest(succeedsAtThird), KIT::Priority::Normal, 3);
    EXPECT_EQ(observer->OutcomeOf(often), Category::Success);
    EXPECT_EQ(
        observer->Of(often).events,
        (std::vector<Kind>{Kind::Attempt, Kind::Retry, Kind::Attempt, Kind::Retry, Kind::Attempt}));
    tries = -9;
    const Ticket inVain = queue.Add(QueueRequest(succeedsAtThird), KIT::Priority::Normal, 3);
    EXPECT_EQ(observer->OutcomeOf(inVain), Category::HandlerFailed);
    EXPECT_EQ(tries, -6);
}

TEST_F(KitQueuedRequest, OfAnotherHandlerIsNotRepeatedOnceItHasDelivered)
{
    TransferQueue queue(LocalSession(), observer);
    RequestPtr request = QueueRequest([](const ITransferHandler::TransferDetail& detail) {
        detail.dataCallback(std::make_unique<ITransferHandler::Bytes>(1), nullptr);
        return false;
    });
    request->segmented = true;
    request->dataCallback = [this](const auto&, void*) { ++bodyCalls; };
    const Ticket ticket = queue.Add(std::move(request), KIT::Priority::Normal, 3);
    EXPECT_EQ(observer->OutcomeOf(ticket), Category::HandlerFailed);
    EXPECT_EQ(bodyCalls, 1);
}

TEST_F(KitQueuedRequest, OfAFactoryThatMakesNoHandlerFails)
{
    class None : public ITransferHandlerFactory
    {
        std::unique_ptr<ITransferHandler> Create() override { return nullptr; }
    };
    TransferQueue queue(LocalSession(), observer);
    RequestPtr request = QueueRequest("none:");
    request->handlerFactory = std::make_unique<None>();
    EXPECT_EQ(observer->OutcomeOf(queue.Add(std::move(request))), Category::HandlerFailed);
}

TEST_F(KitQueuedRequest, OfAnotherHandlerHasItsFailuresInTheLog)
{
    TransferQueue queue(LocalSession(), observer);
    const auto fails = [](const auto&) { return false; };
    observer->OutcomeOf(queue.Add(QueueRequest(fails), KIT::Priority::Normal, 2));
    const auto lines = KitLines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].find("Attempt 1 failed, the next begins in "), 0U) << lines[0];
    EXPECT_NE(lines[0].find(" ms: The request's handler failed."), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "The request's handler failed. Attempts: 2");
}

TEST_F(KitQueuedRequest, ThatWasCancelledIsInTheLogIfItHadBegun)
{
    TransferQueue queue(LocalSession(), observer);
    Gate isPerformed;
    Gate mayEnd;
    RequestPtr begun = QueueRequest([&](const auto&) {
        isPerformed.Open();
        mayEnd.Wait();
        return false;
    });
    RequestPtr waiting = QueueRequest([](const auto&) { return true; });
    waiting->fixedDelay = std::int64_t{3600} * 1000;
    const Ticket first = queue.Add(std::move(begun));
    const Ticket second = queue.Add(std::move(waiting));
    ASSERT_TRUE(isPerformed.Wait());
    queue.CancelAll();
    EXPECT_EQ(observer->OutcomeOf(second), Category::Cancelled);
    EXPECT_EQ(KitLines(), std::vector<std::string>());
    mayEnd.Open();
    EXPECT_EQ(observer->OutcomeOf(first), Category::Cancelled);
    EXPECT_EQ(KitLines(), std::vector<std::string>{"The transfer was cancelled. Attempts: 1"});
}

TEST_F(KitQueuedRequest, ThatFindsNoThreadIsInTheLog)
{
    // As a queue calls it, but no test can have the system refuse a thread.
    ScriptedServer server(std::vector<Answer>{{HttpResponse("HTTP/1.1 503 Busy", "")}});
    const auto session = LocalSession();
    const auto end = [&](bool hasBegun) {
        RequestPtr request = QueueRequest(server.Url());
        request->handlerFactory = session->MakeFactory();
        const auto& factory =
            dynamic_cast<const KIT::HttpHandlerFactory&>(*request->handlerFactory);
        KIT::SessionRequest work(
            *request, factory, this,
            std::make_unique<KIT::ObserverReceiver>(std::make_shared<int>(0), hasBegun ? 1 : 2,
                                                    observer, nullptr));
        if (hasBegun) {
            EXPECT_TRUE(work.Perform());
        }
        work.End(Category::NoThread);
    };
    end(true);
    EXPECT_EQ(observer->OutcomeOf(1), Category::NoThread);
    EXPECT_EQ(KitLines().back(),
              "No thread could be started for the transfer (host 127.0.0.1). Attempts: 1");
    end(false);
    EXPECT_EQ(observer->OutcomeOf(2), Category::NoThread);
    EXPECT_EQ(KitLines().back(), "No thread could be started for the transfer. Attempts: 0");
}

TEST_F(KitQueuedRequest, IntoAFileGoesOnWhereItBrokeOff)
{
    ScriptedServer server([this](const auto& request) { return Serve(request, 300001); });
    TransferQueue queue(LocalSession(), observer);
    RequestPtr request = QueueRequest(server.Url());
    auto session = LocalSession();
    request->handlerFactory = session->MakeFactory();
    KIT::FileSink(path, Sha256Of(version.body)).AttachTo(*request);
    EXPECT_EQ(observer->OutcomeOf(queue.Add(std::move(request))), Category::Success);
    EXPECT_TRUE(TextOf(path) == version.body);
    EXPECT_FALSE(HasPart(path));
}

TEST_F(KitQueuedRequest, IntoAFileThatIsCancelledWhileItWaitsKeepsThePart)
{
    ScriptedServer server([this](const auto& request) { return Serve(request, 300001); });
    KIT::TransferPolicy policy = LocalPolicy();
    policy.SetBackoff(std::chrono::hours(1)).SetLongestBackoff(std::chrono::hours(1));
    policy.SetAltogether(std::chrono::hours(10));
    const auto session = std::make_shared<KIT::HttpSession>(policy);
    TransferQueue queue(session, observer);
    RequestPtr request = QueueRequest(server.Url());
    request->handlerFactory = session->MakeFactory();
    KIT::FileSink(path).AttachTo(*request);
    const Ticket ticket = queue.Add(std::move(request));
    ASSERT_TRUE(observer->WaitFor(ticket, Kind::Retry));
    EXPECT_EQ(queue.Download(server.Url(), path).get().GetCategory(), Category::Busy);
    EXPECT_TRUE(queue.Cancel(ticket));
    EXPECT_EQ(observer->OutcomeOf(ticket), Category::Cancelled);
    EXPECT_TRUE(HasPart(path));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(KitQueuedRequest, IntoAFileByAnotherHandlerTellsWhatFailed)
{
    const std::string source = folder.FileWith(IndexedBytes(1000), "source");
    TransferQueue queue(LocalSession(), observer);
    const auto add = [&](const std::string& sha256) {
        RequestPtr request = QueueRequest(source);
        request->handlerFactory = std::make_unique<FileReaderFactory>();
        KIT::FileSink(path, sha256).AttachTo(*request);
        return queue.Add(std::move(request));
    };
    EXPECT_EQ(observer->OutcomeOf(add(Sha256Of("other"))), Category::WrongHash);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(KitLines().size(), 1U);
    EXPECT_EQ(observer->OutcomeOf(add(Sha256Of(IndexedText(1000)))), Category::Success);
    EXPECT_EQ(TextOf(path), IndexedText(1000));
}

TEST_F(KitQueuedRequest, FetchYieldsTheResponse)
{
    ScriptedServer server(std::vector<Answer>{{Good}, {HttpResponse("HTTP/1.1 404 No", "page")}});
    TransferQueue queue(LocalSession(), observer);
    const KIT::Response response = queue.Fetch(server.Url()).get();
    EXPECT_EQ(response.outcome.GetCategory(), Category::Success);
    EXPECT_EQ(response.outcome.GetHttpStatus(), 200);
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "good");
    EXPECT_EQ(std::string(response.header.begin(), response.header.begin() + 8), "HTTP/1.1");
    const KIT::Response missing = queue.Fetch(server.Url()).get();
    EXPECT_EQ(missing.outcome.GetCategory(), Category::HttpStatus);
    EXPECT_EQ(missing.outcome.GetSentence(),
              "The server answered with HTTP status 404 (host 127.0.0.1).");
    EXPECT_TRUE(missing.body.empty());
    EXPECT_EQ(observer->CountOfOutcomes(), 0U);
}

TEST_F(KitQueuedRequest, DownloadYieldsTheOutcome)
{
    ScriptedServer server([this](const auto& request) { return Serve(request, 300001); });
    TransferQueue queue(LocalSession(), observer);
    const KIT::TransferOutcome outcome =
        queue.Download(server.Url(), path, Sha256Of(version.body)).get();
    EXPECT_EQ(outcome.GetCategory(), Category::Success);
    EXPECT_TRUE(TextOf(path) == version.body);
    EXPECT_EQ(queue.Download(server.Url(), path, Sha256Of("other")).get().GetCategory(),
              Category::WrongHash);
    EXPECT_THROW(queue.Download(server.Url(), ""), std::invalid_argument);
    EXPECT_THROW(queue.Download(server.Url(), path, "no hash"), std::invalid_argument);
}

TEST_F(KitQueuedRequest, FulfilsItsFutureWhenTheQueueIsDestroyed)
{
    ScriptedServer server(std::vector<Answer>{{"", Then::Stall}});
    std::vector<std::future<KIT::Response>> futures;
    {
        TransferQueue queue(LocalSession());
        for (int i = 0; i < 6; ++i) {
            futures.push_back(queue.Fetch(server.Url()));
        }
    }
    for (auto& future : futures) {
        EXPECT_EQ(future.get().outcome.GetCategory(), Category::Cancelled);
    }
}

TEST_F(KitQueuedRequest, TellsObserversThroughTheExecutorOnly)
{
    ScriptedServer server([this](const auto& request) { return Serve(request, 300001); });
    const auto ofRequest = std::make_shared<RecordingObserver>();
    OneThread thread;
    Ticket ticket = 0;
    Ticket cancelled = 0;
    {
        const auto session = LocalSession();
        TransferQueue queue(session, observer,
                            [&](std::function<void()> closure) { thread.Post(closure); });
        RequestPtr request = Collecting(server.Url(), true);
        request->handlerFactory =
            session->MakeFactory(KIT::TransferOptions().SetObserver(ofRequest));
        ticket = queue.Add(std::move(request));
        RequestPtr later = QueueRequest([](const auto&) { return true; });
        later->fixedDelay = std::int64_t{3600} * 1000;
        cancelled = queue.Add(std::move(later));
        EXPECT_TRUE(queue.Cancel(cancelled));
        EXPECT_EQ(observer->OutcomeOf(ticket), Category::Success);
        EXPECT_EQ(observer->OutcomeOf(cancelled), Category::Cancelled);
    }
    EXPECT_TRUE(body == version.body);
    for (const Ticket each : {ticket, cancelled}) {
        EXPECT_EQ(observer->Of(each).threads, std::set<std::thread::id>{thread.Id()});
        EXPECT_TRUE(observer->Of(each).isOutcomeLast);
    }
    EXPECT_EQ(ofRequest->End(), Category::Success);
    EXPECT_EQ(ofRequest->Count(Kind::Attempt), 5U);
}

TEST_F(KitQueuedRequest, KeepsTheOrderThroughAnExecutorWithManyThreads)
{
    ScriptedServer server([this](const auto& request) { return Serve(request, 300001); });
    std::array<OneThread, 4> threads;
    std::atomic<std::size_t> next{0};
    TransferQueue queue(LocalSession(), observer, [&](std::function<void()> closure) {
        threads[next++ % threads.size()].Post(std::move(closure));
    });
    for (int i = 0; i < 20; ++i) {
        queue.Add(QueueRequest(server.Url()));
    }
    ASSERT_TRUE(observer->WaitForOutcomes(20));
    for (Ticket ticket = 1; ticket <= 20; ++ticket) {
        EXPECT_EQ(observer->OutcomeOf(ticket), Category::Success);
        EXPECT_TRUE(observer->Of(ticket).isOutcomeLast);
        EXPECT_EQ(observer->Of(ticket).events.front(), Kind::Attempt);
    }
}

TEST_F(KitQueuedRequest, TellsOutcomesThatTheExecutorRunsAfterTheQueueIsGone)
{
    std::vector<std::function<void()>> closures;  // the queue's thread adds, and has ended by then
    std::mutex mutex;
    {
        TransferQueue queue(LocalSession(), observer, [&](std::function<void()> closure) {
            const std::lock_guard<std::mutex> lock(mutex);
            closures.push_back(std::move(closure));
        });
        RequestPtr later = QueueRequest([](const auto&) { return true; });
        later->fixedDelay = std::int64_t{3600} * 1000;
        queue.Add(std::move(later));
    }
    EXPECT_EQ(observer->CountOfOutcomes(), 0U);
    ASSERT_EQ(closures.size(), 1U);
    closures.front()();
    EXPECT_EQ(observer->Count(Category::Cancelled), 1U);
}

// The memory of a queue that is gone may be given to the next one.
TEST_F(KitQueuedRequest, ALateOutcomeMayDestroyAnotherQueue)
{
    std::vector<std::function<void()>> closures;
    std::mutex mutex;
    observer->whenOver = [](Ticket) { const TransferQueue later(LocalSession()); };
    {
        TransferQueue queue(LocalSession(), observer, [&](std::function<void()> closure) {
            const std::lock_guard<std::mutex> lock(mutex);
            closures.push_back(std::move(closure));
        });
        RequestPtr request = QueueRequest([](const auto&) { return true; });
        request->fixedDelay = std::int64_t{3600} * 1000;
        queue.Add(std::move(request));
    }
    ASSERT_EQ(closures.size(), 1U);
    closures.front()();
    EXPECT_EQ(observer->Count(Category::Cancelled), 1U);
}
