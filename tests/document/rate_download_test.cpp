// The exchange-rate download against a quotes service and a reference-rates file on loopback: which pairs
// are asked for and how, how answers are read, what is stored and reported, the undo step and the change
// image, and every way the service can fail, answers that never end among them.
#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QThread>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "currency.h"
#include "document_fixture.h"
#include "exrates_download.h"
#include "fake_quotes_server.h"
#include "shared_utils.h"

using namespace Qt::StringLiterals;

namespace {

// Hears what a download reports, as the currencies list does.
class RecordingDelegate : public QObject {
 public:
  virtual void updateDone(const QString& result) {
    results.append(result);
    onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
  }
  QList<QString> results;
  bool onMainThread = false;
};

// Starts a download that reports to `delegate`.
void UpdateRates(uint64_t currencyID, Document* document, RecordingDelegate* delegate) {
  SharedUtils::updateExRates(currencyID, document, delegate,
                             [delegate](const QString& result) { delegate->updateDone(result); });
}

struct CurrencySpec {
  std::u32string name;
  std::u32string code;
  bool enabled = true;
  bool updates = true;
};

class RateDownloadTest : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    QCoreApplication::setOrganizationName(u"quenz-tests"_s);
    QCoreApplication::setApplicationName(u"rate-download"_s);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path(u"settings"_s));
    QSettings().clear();
    ASSERT_TRUE(server_.isListening());
    setHost(server_.url().toString());
    // Should a test clear the quotes host, the reference rates come from loopback too.
    setReferenceRates(referenceRatesUrl());
    ExRatesDownload::setTimeouts(20000, 20000);
    document_ = makeFile(u"rates.zrv"_s);
    document_->setAutosaveEnabled(false);
    // The template's own currencies stay out of the way.
    document_->queue().sync([&] {
      std::vector<quenz::TCurrency> all;
      db()->GetCurrencies(all, true);
      for (quenz::TCurrency& c : all) {
        c.Data.Enabled = false;
        db()->ModifyCurrency(c);
      }
    });
  }
  void TearDown() override {
    document_.reset();
    defaultChosen_ = false;
    ExRatesDownload::setTimeouts(0, 0);
    QSettings().clear();
    DocumentFixture::TearDown();
  }

  quenz::DataBase* db() const { return document_->database(); }
  static void setHost(const QString& host) { QSettings().setValue(ExRatesDownload::kHostSettingsKey, host); }
  static void setReferenceRates(const QString& url) {
    QSettings().setValue(ExRatesDownload::kReferenceRatesSettingsKey, url);
  }
  QString referenceRatesUrl() const { return server_.url().toString() + u"/stats/eurofxref-daily.xml"_s; }
  // The reference-rates file of the tests: the real file's form, with made-up rates.
  static QByteArray referenceRatesFile() {
    QFile file(QStringLiteral(QUENZ_TEST_DATA_DIR "/reference_rates.xml"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }

  // The first currency a test adds becomes the default one, so that the rates the tests store lead to it.
  std::vector<uint64_t> addCurrencies(const std::vector<CurrencySpec>& specs) {
    std::vector<uint64_t> ids;
    document_->queue().sync([&] {
      for (const CurrencySpec& wanted : specs) {
        quenz::TCurrency c;
        c.Name = wanted.name;
        c.SetCode(wanted.code);
        c.Data.Enabled = wanted.enabled;
        c.Data.UpdateExRates = wanted.updates;
        ids.push_back(db()->AddCurrency(c));
      }
    });
    if (!defaultChosen_ && !ids.empty()) {
      document_->setDefaultCurrency(ids.front());
      defaultChosen_ = true;
    }
    return ids;
  }
  // Alpha (AAA), Beta (BBB) and Gamma (CCC), with AAA->BBB 2.0, AAA->CCC 0.5 and BBB->CCC 1.0 stored: the
  // pairs go out as AAABBB, CCCAAA, CCCBBB.
  void addThree() {
    const auto ids = addCurrencies({{U"Alpha", U"AAA"}, {U"Beta", U"BBB"}, {U"Gamma", U"CCC"}});
    a_ = ids[0];
    b_ = ids[1];
    c_ = ids[2];
    document_->queue().sync([&] {
      ASSERT_TRUE(db()->SetExRate(a_, b_, 2.0));
      ASSERT_TRUE(db()->SetExRate(a_, c_, 0.5));
      ASSERT_TRUE(db()->SetExRate(b_, c_, 1.0));
    });
  }
  double rate(uint64_t from, uint64_t to) {
    double r = 0;
    document_->queue().sync([&] { r = db()->GetExRate(from, to); });
    return r;
  }

  // Runs one download and waits until the delegate was told; its one answer.
  QString download(uint64_t currencyID = 0) {
    RecordingDelegate delegate;
    UpdateRates(currencyID, document_.get(), &delegate);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !delegate.results.isEmpty(); }, 30000));
    document_->queue().sync([] {});
    QTest::qWait(20);  // the undo trim after the last block
    EXPECT_EQ(delegate.results.size(), 1);
    EXPECT_TRUE(delegate.onMainThread);
    return delegate.results.value(0, u"<not told>"_s);
  }

  FakeQuotesServer server_;
  std::unique_ptr<Document> document_;
  uint64_t a_ = 0, b_ = 0, c_ = 0;
  bool defaultChosen_ = false;
};

TEST_F(RateDownloadTest, RateQueryAsksEachPairOnceWorthMoreFirst) {
  addThree();
  // None of these is part of a pair: disabled, not marked for updates, without a code, or a code taken.
  addCurrencies({{U"Delta", U"DDD", false, true},
                 {U"Epsilon", U"EEE", true, false},
                 {U"Zeta", U"", true, true}});
  server_.answerNext(FakeQuotesServer::Answer::ok("AAABBB,2.5\nCCCAAA,3\nCCCBBB,4\n"));
  EXPECT_TRUE(download().isNull());

  ASSERT_EQ(server_.requests().size(), 1);
  const FakeQuotesServer::Request request = server_.requests().first();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/downloads/quotes.php");
  EXPECT_EQ(server_.lastCurrencies(), "AAABBB,CCCAAA,CCCBBB");
  EXPECT_DOUBLE_EQ(rate(a_, b_), 2.5);
  EXPECT_DOUBLE_EQ(rate(c_, a_), 3.0);
  EXPECT_DOUBLE_EQ(rate(c_, b_), 4.0);
}

TEST_F(RateDownloadTest, RateQueryForOneCurrencyAsksOnlyItsPairs) {
  addThree();
  server_.answerNext(FakeQuotesServer::Answer::ok("AAABBB,2.5\nCCCBBB,4\n"));
  EXPECT_TRUE(download(b_).isNull());
  EXPECT_EQ(server_.lastCurrencies(), "AAABBB,CCCBBB");
  EXPECT_DOUBLE_EQ(rate(c_, a_), 2.0);  // the pair that was not asked for keeps its rate
}

TEST_F(RateDownloadTest, RateQueryPercentEncodesEveryCode) {
  // Codes are stored as bytes of U+0001..U+00FF: query delimiters, spaces and Latin-1 letters among them.
  const auto ids = addCurrencies({{U"One", U"P&="}, {U"Two", U"Q,+"}, {U"Three", U"a \u00e9"}});
  server_.answerNext(FakeQuotesServer::Answer::ok("x,2\ny,3\nz,4\n"));
  EXPECT_TRUE(download().isNull());
  // Name order: One, Three, Two; no rates stored, so each pair goes out with its second currency first.
  EXPECT_EQ(server_.lastCurrencies(), "a%20%C3%A9P%26%3D,Q%2C%2BP%26%3D,Q%2C%2Ba%20%C3%A9");
  EXPECT_EQ(server_.requests().first().query.count('&'), 0);
  EXPECT_DOUBLE_EQ(rate(ids[2], ids[0]), 2.0);
}

// Each answer is read for the three pairs AAABBB, CCCAAA, CCCBBB (in that order): which rates are stored
// and which currencies are reported.
struct AnswerCase {
  const char* name;
  QByteArray answer;
  std::optional<double> ab, ca, cb;  // the stored rate of each pair afterwards; nullopt: unchanged
  QString report;                    // empty: null
};

TEST_F(RateDownloadTest, RateAnswersAreReadLineByLine) {
  const AnswerCase cases[] = {
      {"LF lines", "AAABBB,2.5\nCCCAAA,3\nCCCBBB,4\n", 2.5, 3.0, 4.0, {}},
      {"CRLF lines", "AAABBB,2.5\r\nCCCAAA,3\r\nCCCBBB,4\r\n", 2.5, 3.0, 4.0, {}},
      {"no final line end", "AAABBB,2.5\nCCCAAA,3\nCCCBBB,4", 2.5, 3.0, 4.0, {}},
      {"more fields and spaces", "AAABBB, 2.5 ,2026-12-19\nCCCAAA,3e0,x\nCCCBBB,4.000,\n", 2.5, 3.0, 4.0, {}},
      {"lines beyond the pairs", "AAABBB,2.5\nCCCAAA,3\nCCCBBB,4\nXXXYYY,9\n", 2.5, 3.0, 4.0, {}},
      {"byte order mark", "\xEF\xBB\xBF" "AAABBB,2.5\nCCCAAA,3\nCCCBBB,4\n", 2.5, 3.0, 4.0, {}},
      // A failed pair whose currencies got a rate elsewhere reports nobody; the next line still counts.
      {"second line without rate", "AAABBB,2.5\nCCCAAA\nCCCBBB,4\n", 2.5, std::nullopt, 4.0, {}},
      // Pairs past the answer's end got no rate: their currencies are reported unless updated elsewhere.
      {"fewer lines than pairs", "AAABBB,2.5\n", 2.5, std::nullopt, std::nullopt, u"\nGamma (CCC)"_s},
      {"empty answer", "", std::nullopt, std::nullopt, std::nullopt, u"\nAlpha (AAA)\nBeta (BBB)\nGamma (CCC)"_s},
      {"failed and not updated elsewhere", "AAABBB,2.5\nCCCAAA,abc\n", 2.5, std::nullopt, std::nullopt,
       u"\nGamma (CCC)"_s},
      {"zero, negative, not a number", "AAABBB,0\nCCCAAA,-3\nCCCBBB,nan\n", std::nullopt, std::nullopt, std::nullopt,
       u"\nAlpha (AAA)\nBeta (BBB)\nGamma (CCC)"_s},
      {"infinite and too large", "AAABBB,inf\nCCCAAA,1e400\nCCCBBB,4\n", std::nullopt, std::nullopt, 4.0,
       u"\nAlpha (AAA)"_s},
      {"too small to invert", "AAABBB,1e-320\nCCCAAA,3\nCCCBBB,\n", std::nullopt, 3.0, std::nullopt,
       u"\nBeta (BBB)"_s},
      // Nothing is worth more than a billion times another currency: such a rate is a fault of the service.
      {"beyond a billion", "AAABBB,1e308\nCCCAAA,1.000001e9\nCCCBBB,1e9\n", std::nullopt, std::nullopt, 1e9,
       u"\nAlpha (AAA)"_s},
      {"below a billionth", "AAABBB,1e-10\nCCCAAA,1e-9\nCCCBBB,0.99e-9\n", std::nullopt, 1e-9, std::nullopt,
       u"\nBeta (BBB)"_s},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    addThree();
    const int steps = document_->undoStack()->count();
    server_.answerNext(FakeQuotesServer::Answer::ok(c.answer));
    const QString report = download();
    if (c.report.isEmpty())
      EXPECT_TRUE(report.isNull()) << report.toStdString();
    else
      EXPECT_EQ(report, c.report);
    EXPECT_DOUBLE_EQ(rate(a_, b_), c.ab.value_or(2.0));
    EXPECT_DOUBLE_EQ(rate(c_, a_), c.ca.value_or(2.0));
    EXPECT_DOUBLE_EQ(rate(c_, b_), c.cb.value_or(1.0));
    // One undo step when anything was stored, none otherwise.
    const bool stored = c.ab || c.ca || c.cb;
    EXPECT_EQ(document_->undoStack()->count(), steps + (stored ? 1 : 0));
  }
}

TEST_F(RateDownloadTest, RateNumbersIgnoreTheUserLocale) {
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  addThree();
  server_.answerNext(FakeQuotesServer::Answer::ok("AAABBB,1.234\nCCCAAA,1.5\nCCCBBB,1.000\n"));
  const QString report = download();
  QLocale::setDefault(before);
  EXPECT_TRUE(report.isNull());
  EXPECT_DOUBLE_EQ(rate(a_, b_), 1.234);
  EXPECT_DOUBLE_EQ(rate(c_, a_), 1.5);
  EXPECT_DOUBLE_EQ(rate(c_, b_), 1.0);
}

TEST_F(RateDownloadTest, RateUndoRestoresTheOldRatesAtOnce) {
  addThree();
  const uint64_t account = addAccount(*document_, U"Wallet");
  server_.answerNext(FakeQuotesServer::Answer::ok("AAABBB,2.5\nCCCAAA,3\nCCCBBB,4\n"));
  const int steps = document_->undoStack()->count();
  ASSERT_TRUE(download().isNull());
  QUndoStack* stack = document_->undoStack();
  ASSERT_EQ(stack->count(), steps + 1);
  EXPECT_EQ(stack->undoText(), Document::undoActionName(Document::kUndoEdit));

  stack->undo();
  document_->queue().sync([] {});
  EXPECT_DOUBLE_EQ(rate(a_, b_), 2.0);
  EXPECT_DOUBLE_EQ(rate(a_, c_), 0.5);
  EXPECT_DOUBLE_EQ(rate(b_, c_), 1.0);
  EXPECT_TRUE(hasAccount(*document_, U"Wallet")) << account;

  stack->redo();
  document_->queue().sync([] {});
  EXPECT_DOUBLE_EQ(rate(a_, b_), 2.5);
  EXPECT_DOUBLE_EQ(rate(c_, a_), 3.0);
  EXPECT_DOUBLE_EQ(rate(c_, b_), 4.0);
}

TEST_F(RateDownloadTest, RateStoringAsksForAChangeImageBeforeTellingTheDelegate) {
  addThree();
  QSignalSpy images(document_.get(), &Document::autosyncDataRequested);
  server_.answerNext(FakeQuotesServer::Answer::ok("AAABBB,2.5\n"));
  int imagesWhenTold = -1;
  struct Watch : RecordingDelegate {
    QSignalSpy* spy = nullptr;
    int* seen = nullptr;
    void updateDone(const QString& result) override {
      *seen = int(spy->count());
      RecordingDelegate::updateDone(result);
    }
  } watch;
  watch.spy = &images;
  watch.seen = &imagesWhenTold;
  UpdateRates(0, document_.get(), &watch);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !watch.results.isEmpty(); }, 30000));
  EXPECT_EQ(imagesWhenTold, 1);

  // A download that stores nothing asks for none.
  images.clear();
  server_.answerNext(FakeQuotesServer::Answer::ok("AAABBB,0\n"));
  EXPECT_EQ(download(), u"\nAlpha (AAA)\nBeta (BBB)\nGamma (CCC)"_s);
  QTest::qWait(20);
  EXPECT_EQ(images.count(), 0);
}

TEST_F(RateDownloadTest, RateErrorsStoreNothing) {
  struct Case {
    const char* name;
    FakeQuotesServer::Answer answer;
    QString expected;  // the error text's telling part
  };
  const Case cases[] = {
      {"not found", FakeQuotesServer::Answer::withStatus(404, "AAABBB,2.5\n"), u"404"_s},
      {"server error", FakeQuotesServer::Answer::withStatus(500, "AAABBB,2.5\n"), u"500"_s},
      {"unavailable", FakeQuotesServer::Answer::withStatus(503), u"503"_s},
      {"redirect not followed", FakeQuotesServer::Answer::withStatus(302), u"302"_s},
      {"not UTF-8", FakeQuotesServer::Answer::ok("AAABBB,2.5\n\xff\xfe\n"), u"not readable text"_s},
      {"closed without answer", FakeQuotesServer::Answer::close(), u"cannot be reached"_s},
      {"too large, announced", FakeQuotesServer::Answer::huge(ExRatesDownload::kMaxAnswerBytes + 1, true),
       u"too large"_s},
      {"too large, not announced", FakeQuotesServer::Answer::huge(ExRatesDownload::kMaxAnswerBytes + 1, false),
       u"too large"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    addThree();
    QSignalSpy images(document_.get(), &Document::autosyncDataRequested);
    const int steps = document_->undoStack()->count();
    // Every request gets the fault: the network layer may try a GET again on a fresh connection.
    server_.setDefaultAnswer(c.answer);
    const QString report = download();
    EXPECT_FALSE(report.isEmpty());
    EXPECT_FALSE(report.startsWith(u'\n')) << report.toStdString();  // an error, not a list of currencies
    EXPECT_TRUE(report.contains(c.expected)) << report.toStdString();
    EXPECT_DOUBLE_EQ(rate(a_, b_), 2.0);
    EXPECT_EQ(document_->undoStack()->count(), steps);
    EXPECT_EQ(images.count(), 0);
  }
  server_.setDefaultAnswer(FakeQuotesServer::Answer::ok({}));
}

TEST_F(RateDownloadTest, RateAnswerJustBelowTheLimitIsRead) {
  addThree();
  server_.answerNext(FakeQuotesServer::Answer::huge(ExRatesDownload::kMaxAnswerBytes, false));
  // The filler's lines all read as 1.085 for the three pairs.
  EXPECT_TRUE(download().isNull());
  EXPECT_DOUBLE_EQ(rate(a_, b_), 1.085);
}

TEST_F(RateDownloadTest, QuoteHostMustBeHttpsExceptLoopback) {
  struct Case {
    QString host;
    QString url;  // empty: refused
  };
  const Case cases[] = {
      {u"quotes.example.com"_s, u"https://quotes.example.com/downloads/quotes.php?currencies=AB%2C,CD"_s},
      {u" https://quotes.example.com:8443/ "_s, u"https://quotes.example.com:8443/downloads/quotes.php?currencies=AB%2C,CD"_s},
      {u"http://127.0.0.1:8080"_s, u"http://127.0.0.1:8080/downloads/quotes.php?currencies=AB%2C,CD"_s},
      {u"http://[::1]:8080"_s, u"http://[::1]:8080/downloads/quotes.php?currencies=AB%2C,CD"_s},
      {u""_s, {}},
      {u"http://quotes.example.com"_s, {}},
      {u"http://localhost:8080"_s, {}},  // a name may resolve anywhere; only a literal loopback address is trusted
      {u"http://10.0.0.1"_s, {}},
      {u"ftp://quotes.example.com"_s, {}},
      {u"https://user@quotes.example.com"_s, {}},
      {u"https://quotes.example.com/other"_s, {}},
      {u"https://quotes.example.com/?a=b"_s, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.toStdString());
    QString problem;
    const std::optional<QUrl> url = ExRatesDownload::quotesUrl(c.host, "AB%2C,CD", &problem);
    if (c.url.isEmpty()) {
      EXPECT_FALSE(url.has_value());
      EXPECT_FALSE(problem.isEmpty());
    } else {
      ASSERT_TRUE(url.has_value()) << problem.toStdString();
      EXPECT_EQ(url->toString(QUrl::FullyEncoded), c.url);
    }
  }
}

TEST_F(RateDownloadTest, QuoteRequestOverPlainHttpToANamedHostIsNotSent) {
  addThree();
  setHost(u"http://localhost:%1"_s.arg(server_.url().port()));
  const QString report = download();
  EXPECT_FALSE(report.isEmpty());
  EXPECT_TRUE(report.contains(u"https"_s)) << report.toStdString();
  EXPECT_TRUE(server_.requests().isEmpty());

  // No host set: the reference rates are asked for, over plain http only from a loopback address.
  setHost({});
  setReferenceRates(u"http://localhost:%1/eurofxref-daily.xml"_s.arg(server_.url().port()));
  EXPECT_TRUE(download().contains(u"https"_s));
  EXPECT_TRUE(server_.requests().isEmpty());

  // And with no address for those either, there is nothing to ask.
  setReferenceRates({});
  QString noHost;
  ASSERT_FALSE(ExRatesDownload::quotesUrl({}, {}, &noHost).has_value());
  EXPECT_EQ(download(), noHost);
  EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(RateDownloadTest, ReferenceRatesAddressMustBeHttpsExceptLoopback) {
  // The default address is the central bank's own file, over https.
  QSettings().remove(ExRatesDownload::kReferenceRatesSettingsKey);
  EXPECT_EQ(QSettings().value(ExRatesDownload::kReferenceRatesSettingsKey, ExRatesDownload::kDefaultReferenceRatesUrl),
            u"https://www.ecb.europa.eu/stats/eurofxref/eurofxref-daily.xml"_s);
  const struct {
    QString address;
    bool taken;
  } cases[] = {
      {ExRatesDownload::kDefaultReferenceRatesUrl, true},
      {u" https://rates.example.com:8443/daily.xml?x=1 "_s, true},
      {u"http://127.0.0.1:8080/daily.xml"_s, true},
      {u"http://[::1]/daily.xml"_s, true},
      {u""_s, false},
      {u"http://www.ecb.europa.eu/stats/eurofxref/eurofxref-daily.xml"_s, false},
      {u"http://localhost/daily.xml"_s, false},
      {u"ftp://rates.example.com/daily.xml"_s, false},
      {u"file:///etc/passwd"_s, false},
      {u"rates.example.com/daily.xml"_s, false},
      {u"https://user:secret@rates.example.com/daily.xml"_s, false},
      {u"https://rates.example.com/daily.xml#top"_s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    QString problem;
    const std::optional<QUrl> url = ExRatesDownload::referenceRatesUrl(c.address, &problem);
    EXPECT_EQ(url.has_value(), c.taken) << problem.toStdString();
    EXPECT_EQ(problem.isEmpty(), c.taken);
    if (url) {
      EXPECT_EQ(*url, QUrl(c.address.trimmed()));
    }
  }
}

// A household's currencies against the reference rates of tests/data: the dollar (the default), the euro,
// the pound, the yen and the franc, which the file covers, and one it does not.
TEST_F(RateDownloadTest, ReferenceRatesAreStoredForEveryCoveredCurrencyAndTheOthersReported) {
  setHost({});
  const auto ids = addCurrencies({{U"US Dollar", U"USD"},
                                  {U"Euro", U"EUR"},
                                  {U"Pound Sterling", U"GBP"},
                                  {U"Japanese Yen", U"JPY"},
                                  {U"Swiss Franc", U"CHF"},
                                  {U"Made-up Crown", U"XMC"},
                                  {U"Danish Krone", U"DKK", false, true}});  // disabled: not asked
  const uint64_t usd = ids[0], eur = ids[1], gbp = ids[2], jpy = ids[3], chf = ids[4], xmc = ids[5], dkk = ids[6];
  QSignalSpy images(document_.get(), &Document::autosyncDataRequested);
  const int steps = document_->undoStack()->count();
  server_.answerNext(FakeQuotesServer::Answer::ok(referenceRatesFile()));
  // Numbers are read in the C locale whatever the user's.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const QString report = download();
  QLocale::setDefault(before);
  EXPECT_EQ(report, u"\nMade-up Crown (XMC)"_s);

  ASSERT_EQ(server_.requests().size(), 1);
  EXPECT_EQ(server_.requests().first().method, "GET");
  EXPECT_EQ(server_.requests().first().target, "/stats/eurofxref-daily.xml");
  // Per euro: USD 1.25, GBP 0.8, JPY 160, CHF 0.95. Every pair of the covered currencies is stored.
  const struct {
    uint64_t from, to;
    double rate;
  } expected[] = {
      {eur, usd, 1.25},         {gbp, usd, 1.25 / 0.8},  {usd, jpy, 160 / 1.25}, {chf, usd, 1.25 / 0.95},
      {gbp, eur, 1 / 0.8},      {eur, jpy, 160.0},       {chf, eur, 1 / 0.95},   {gbp, jpy, 160 / 0.8},
      {gbp, chf, 0.95 / 0.8},   {chf, jpy, 160 / 0.95},
  };
  document_->queue().sync([&] {
    std::vector<quenz::TExRate> stored;
    ASSERT_TRUE(db()->GetExRates(stored, false));
    EXPECT_EQ(stored.size(), std::size(expected));
    for (const auto& e : expected) {
      SCOPED_TRACE(std::to_string(e.from) + " " + std::to_string(e.to));
      EXPECT_NEAR(db()->GetExRate(e.from, e.to), e.rate, e.rate * 1e-12);
    }
    EXPECT_FALSE(db()->HasExRate(xmc, usd));
    EXPECT_FALSE(db()->HasExRate(dkk, usd));
  });
  // One undo step that takes them all back, and a change image.
  EXPECT_EQ(document_->undoStack()->count(), steps + 1);
  EXPECT_GE(images.count(), 1);
  document_->undoStack()->undo();
  document_->queue().sync([&] { EXPECT_FALSE(db()->HasExRate(eur, usd)); });
}

TEST_F(RateDownloadTest, ReferenceRatesThatCannotBeReadStoreNothing) {
  const QByteArray file = referenceRatesFile();
  struct Case {
    const char* name;
    FakeQuotesServer::Answer answer;
    QString expected;  // the error text's telling part
  };
  QByteArray broken = file;
  broken.chop(40);  // the closing tags
  const Case cases[] = {
      {"empty", FakeQuotesServer::Answer::ok({}), u"not a valid list of rates"_s},
      {"cut short", FakeQuotesServer::Answer::ok(broken), u"not a valid list of rates"_s},
      {"not XML", FakeQuotesServer::Answer::ok("USD,1.25\n"), u"not a valid list of rates"_s},
      {"no rates", FakeQuotesServer::Answer::ok("<?xml version='1.0'?><Envelope><Cube/></Envelope>"),
       u"not a valid list of rates"_s},
      {"not UTF-8", FakeQuotesServer::Answer::ok("<Cube><Cube currency='USD' rate='1.25'/>\xff\xfe</Cube>"),
       u"not a valid list of rates"_s},
      {"entities", FakeQuotesServer::Answer::ok("<?xml version='1.0'?><!DOCTYPE c [<!ENTITY r '1.25'>]>"
                                                "<Cube><Cube currency='USD' rate='&r;'/></Cube>"),
       u"not a valid list of rates"_s},
      {"not found", FakeQuotesServer::Answer::withStatus(404, file), u"404"_s},
      {"server error", FakeQuotesServer::Answer::withStatus(500, file), u"500"_s},
      {"redirect not followed", FakeQuotesServer::Answer::withStatus(301), u"301"_s},
      {"too large", FakeQuotesServer::Answer::huge(ExRatesDownload::kMaxAnswerBytes + 1, true), u"too large"_s},
      {"never ends", FakeQuotesServer::Answer::endless(true), u"too large"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    setHost({});
    addCurrencies({{U"US Dollar", U"USD"}, {U"Euro", U"EUR"}});
    QSignalSpy images(document_.get(), &Document::autosyncDataRequested);
    const int steps = document_->undoStack()->count();
    server_.setDefaultAnswer(c.answer);
    const QString report = download();
    EXPECT_FALSE(report.startsWith(u'\n')) << report.toStdString();  // an error, not a list of currencies
    EXPECT_TRUE(report.contains(c.expected)) << report.toStdString();
    document_->queue().sync([&] {
      std::vector<quenz::TExRate> stored;
      db()->GetExRates(stored, false);
      EXPECT_TRUE(stored.empty());
    });
    EXPECT_EQ(document_->undoStack()->count(), steps);
    EXPECT_EQ(images.count(), 0);
  }
  server_.setDefaultAnswer(FakeQuotesServer::Answer::ok({}));
}

TEST_F(RateDownloadTest, ReferenceRatesOutsideTheSaneRangeAreNoRate) {
  setHost({});
  const auto ids = addCurrencies({{U"US Dollar", U"USD"}, {U"Euro", U"EUR"}, {U"Pound Sterling", U"GBP"}});
  server_.answerNext(FakeQuotesServer::Answer::ok(
      "<Cube><Cube time='2026-12-18'><Cube currency='USD' rate='1.25'/><Cube currency='GBP' rate='1e308'/>"
      "<Cube currency='usd' rate='2'/><Cube currency='USD' rate='3'/></Cube></Cube>"));
  EXPECT_EQ(download(), u"\nPound Sterling (GBP)"_s);
  EXPECT_DOUBLE_EQ(rate(ids[1], ids[0]), 1.25);  // the first rate of a code; a code in lower case is none
  document_->queue().sync([&] { EXPECT_FALSE(db()->HasExRate(ids[2], ids[0])); });
}

TEST_F(RateDownloadTest, CurrenciesStillWithoutARateToTheDefaultAreReported) {
  // The default currency takes no part in the download: the two that do get a rate between them, but
  // neither reaches the default.
  addCurrencies({{U"Alpha", U"AAA", true, false}, {U"Beta", U"BBB"}, {U"Gamma", U"CCC"}});
  server_.answerNext(FakeQuotesServer::Answer::ok("CCCBBB,2\n"));
  EXPECT_EQ(download(), u"\nBeta (BBB)\nGamma (CCC)"_s);
  EXPECT_EQ(server_.lastCurrencies(), "CCCBBB");
}

// Answers that never end are cut off at the bound as they stream in: the client never holds much more
// than the bound, and says the answer is too large.
TEST_F(RateDownloadTest, AnswersThatNeverEndAreCutOffAtTheBound) {
  struct Case {
    const char* name;
    bool quotes;
    FakeQuotesServer::Answer answer;
    QString expected;
  };
  const Case cases[] = {
      {"quotes, chunked", true, FakeQuotesServer::Answer::endless(true), u"too large"_s},
      {"quotes, until closed", true, FakeQuotesServer::Answer::endless(false), u"too large"_s},
      {"reference rates, chunked", false, FakeQuotesServer::Answer::endless(true), u"too large"_s},
      {"an error whose body never ends", true, FakeQuotesServer::Answer::endless(true, 500), u"500"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    addThree();
    if (!c.quotes) setHost({});
    server_.answerNext(c.answer);
    const QString report = download();
    EXPECT_TRUE(report.contains(c.expected)) << report.toStdString();
    EXPECT_DOUBLE_EQ(rate(a_, b_), 2.0);
    // Measured by what the client held, not by time: the bound and one read buffer at most.
    EXPECT_LE(ExRatesDownload::lastPeakAnswerBytes(),
              ExRatesDownload::kMaxAnswerBytes + ExRatesDownload::kReadBufferBytes);
    // The client let go of the connection: the server stops sending.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server_.endlessConnections() == 0; }, 10000));
  }
}

TEST_F(RateDownloadTest, RateTimeOutsAreBounded) {
  addThree();
  // A service that never answers, and one that keeps sending a byte now and then but never ends.
  ExRatesDownload::setTimeouts(300, 20000);
  server_.answerNext(FakeQuotesServer::Answer::hang());
  EXPECT_TRUE(download().contains(u"in time"_s));
  ExRatesDownload::setTimeouts(20000, 400);
  server_.answerNext(FakeQuotesServer::Answer::drip(QByteArray(100000, 'x'), 20));
  EXPECT_TRUE(download().contains(u"in time"_s));
  EXPECT_DOUBLE_EQ(rate(a_, b_), 2.0);

  // A slow answer within the bounds is an answer.
  ExRatesDownload::setTimeouts(20000, 20000);
  server_.answerNext(FakeQuotesServer::Answer::delayed("AAABBB,2.5\nCCCAAA,3\nCCCBBB,4\n", 200));
  EXPECT_TRUE(download().isNull());
  EXPECT_DOUBLE_EQ(rate(a_, b_), 2.5);
}

TEST_F(RateDownloadTest, RateWithNothingToAskSendsNothing) {
  addCurrencies({{U"Alpha", U"AAA"}, {U"Beta", U"BBB", true, false}, {U"Gamma", U"CCC", false, true}});
  const int steps = document_->undoStack()->count();
  EXPECT_TRUE(download().isNull());
  EXPECT_TRUE(server_.requests().isEmpty());
  EXPECT_EQ(document_->undoStack()->count(), steps);
}

TEST_F(RateDownloadTest, RateDelegateGoneBeforeTheAnswerIsNotToldButRatesAreStored) {
  addThree();
  QSignalSpy images(document_.get(), &Document::autosyncDataRequested);
  server_.answerNext(FakeQuotesServer::Answer::delayed("AAABBB,2.5\n", 100));
  {
    RecordingDelegate gone;
    UpdateRates(0, document_.get(), &gone);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return images.count() > 0; }, 30000));
  EXPECT_DOUBLE_EQ(rate(a_, b_), 2.5);
}

TEST_F(RateDownloadTest, RateDownloadEndsQuietlyWhenTheDocumentCloses) {
  addThree();
  RecordingDelegate delegate;
  server_.answerNext(FakeQuotesServer::Answer::hang());
  UpdateRates(0, document_.get(), &delegate);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server_.requests().isEmpty(); }, 30000));
  document_.reset();
  QTest::qWait(50);
  EXPECT_TRUE(delegate.results.isEmpty());
}

TEST_F(RateDownloadTest, RateAnswerQueuedAtCloseIsStoredWhileTheQueueDrains) {
  addThree();
  // The queue is held up, so that the answer's block is still waiting when the document closes.
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  document_->queue().async([&] {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return open; });
  });
  // A second hold-up is queued as the request arrives, before its answer is sent.
  bool gate = false;
  QObject::connect(&server_, &FakeQuotesServer::requestReceived, document_.get(), [&] {
    document_->queue().async([&] {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return gate; });
    });
  });
  RecordingDelegate delegate;
  server_.answerNext(FakeQuotesServer::Answer::ok("AAABBB,2.5\nCCCAAA,3\nCCCBBB,4\n"));
  UpdateRates(0, document_.get(), &delegate);
  // Held up as well: the block that picks the pairs. Let it run.
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  released.notify_all();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server_.requests().isEmpty(); }, 30000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return document_->queue().pendingBlocks() >= 2; }, 30000));
  // The hold-up ends once the document is well into closing, so that the answer's block runs while the
  // queue drains (it opens its undo step on a queue that is going away). Had the closing not started by
  // then, the block simply runs before it.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
      std::lock_guard lock(mutex);
      gate = true;
    }
    released.notify_all();
  });
  document_.reset();
  opener.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.results.isEmpty(); }, 30000));
  EXPECT_TRUE(delegate.results.first().isNull());
}

TEST_F(RateDownloadTest, QuoteAnswerParsingTable) {
  struct Case {
    QByteArray answer;
    size_t pairs;
    std::vector<double> rates;
  };
  const Case cases[] = {
      {"a,1\nb,2\n", 5, {1, 2}},
      {"a,1\r\nb,2\r\n", 2, {1, 2}},
      {"a,1\n\nb,2", 3, {1, 0, 2}},  // an empty line is a line without a rate
      {"a,1\nb,2\nc,3", 2, {1, 2}},
      {"a,1,5\n", 1, {1}},  // a decimal comma is a field separator, never part of the number
      {"a,1 234\n", 1, {0}},
      {"a,0x10\n", 1, {0}},
      {"a,+1.5e1\n", 1, {15}},
      {"\n", 3, {0}},
      {"", 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.toStdString());
    const auto rates = ExRatesDownload::parseAnswer(c.answer, c.pairs);
    ASSERT_TRUE(rates.has_value());
    EXPECT_EQ(*rates, c.rates);
  }
  EXPECT_FALSE(ExRatesDownload::parseAnswer("a,1\n\xc3\x28\n", 2).has_value());
}

}  // namespace
