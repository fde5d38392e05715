/*
 * Drives a Lease with a scripted source and hand-set instants, and checks when it asks the source
 * again and what it answers in between. Time reaches the lease as an argument, so a test can step
 * from second 99 to 100 without waiting. FakeSource counts the calls, and text_of turns an answer
 * into a string to compare. Under kAwsLeaseTiming the expected instants rest on a 900 s margin, a
 * 30 s retry delay and a 300 s recheck when nothing is configured.
 */
#include "auth/lease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace tessmar::auth {
namespace {

using Answer = Result<std::optional<BearerToken>>;

// A source that answers what the test queues and counts its calls.
struct FakeSource {
  // Atomic because the concurrent test shares one source between threads. It also makes the struct
  // uncopyable, so tests pass std::ref and the counts land in this object.
  std::atomic<int> calls{0};
  std::function<Answer()> next = [] { return Answer(std::optional<BearerToken>()); };
  Answer operator()() {
    ++calls;
    return next();
  }
};

Instant at(std::int64_t seconds) { return {seconds, 0}; }

Answer token(std::string text, std::optional<std::int64_t> expiry) {
  BearerToken t{std::move(text), std::nullopt};
  if (expiry) t.expiry = at(*expiry);
  return std::optional<BearerToken>(std::move(t));
}

std::string text_of(const Answer& answer) {
  if (!answer.ok()) return "error: " + answer.error().display();
  return answer.value() ? answer.value()->token : "nothing";
}

// The warnings the lease writes.
struct Recorder : log::Logger {
  std::vector<std::string> lines;
  bool enabled(log::Level, std::string_view) const override { return true; }
  void log(log::Level, std::string_view target, std::string_view message) override {
    lines.push_back(std::string(target) + ": " + std::string(message));
  }
};

// Installs the logger on first use and never deletes it, so the pointer given to the log module
// stays valid. The lines are shared by the whole process, so a test clears them before counting.
Recorder& recorder() {
  static Recorder* installed = [] {
    auto* r = new Recorder;
    log::set_logger(r);
    log::set_max_level(log::Level::Warn);
    return r;
  }();
  return *installed;
}

TEST(LeaseTest, CredentialsWithoutExpiryAreKeptUntilCleared) {
  Lease<BearerToken> lease(kAwsLeaseTiming);
  FakeSource source;
  source.next = [] { return token("static", std::nullopt); };
  for (std::int64_t now : {0, 1000, 1'000'000'000}) EXPECT_EQ(text_of(lease.acquire(std::ref(source), at(now))), "static");
  EXPECT_EQ(source.calls, 1);
  lease.clear();
  EXPECT_EQ(text_of(lease.acquire(std::ref(source), at(5))), "static");
  EXPECT_EQ(source.calls, 2);
}

TEST(LeaseTest, RenewalMarginAndTheRetryDelayInsideIt) {
  Lease<BearerToken> lease(kAwsLeaseTiming);
  FakeSource source;
  source.next = [] { return token("t", 1000); };  // 1000 s ahead, fresh while now + 900 < 1000
  EXPECT_EQ(text_of(lease.acquire(std::ref(source), at(0))), "t");
  EXPECT_EQ(text_of(lease.acquire(std::ref(source), at(99))), "t");
  EXPECT_EQ(source.calls, 1);
  // 100 + 900 = 1000 is no longer below the expiry, so this call asks, where 99 + 900 = 999 did
  // not. The ask at 100 starts the 30 s delay, which still holds at 129 and is over at 130.
  EXPECT_EQ(text_of(lease.acquire(std::ref(source), at(100))), "t") << "now + margin reaches the expiry";
  EXPECT_EQ(source.calls, 2);
  // The same credential again, inside the margin: asked at most once per 30 s.
  EXPECT_EQ(text_of(lease.acquire(std::ref(source), at(129))), "t");
  EXPECT_EQ(source.calls, 2);
  EXPECT_EQ(text_of(lease.acquire(std::ref(source), at(130))), "t");
  EXPECT_EQ(source.calls, 3);
}

TEST(LeaseTest, FailureWhileTheHeldCredentialStands) {
  Recorder& log = recorder();
  log.lines.clear();
  Lease<BearerToken> lease(kAwsLeaseTiming);
  FakeSource source;
  source.next = [] { return token("held", 1000); };
  ASSERT_EQ(text_of(lease.acquire(std::ref(source), at(0))), "held");
  source.next = [] { return Answer(Error(err::Io{IoError::with_message(IoKind::Other, "sts down")})); };
  // 980 lies inside the margin, so the lease asks and fails, but the credential runs to 1000 and
  // is still answered, with a warning logged.
  EXPECT_EQ(text_of(lease.acquire(std::ref(source), at(980))), "held");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "tessmar::auth::lease: keeping the AWS credential set in hand, which still stands: obtaining another "
            "failed: sts down");
  EXPECT_EQ(text_of(lease.acquire(std::ref(source), at(999))), "held");
  EXPECT_EQ(source.calls, 2) << "no ask within the retry delay";
  // The failed ask at 980 holds off the next until 1010. At 1005 the credential has expired, so
  // the remembered failure is answered without another call.
  EXPECT_EQ(text_of(lease.acquire(std::ref(source), at(1005))), "error: codec I/O error: sts down")
      << "expired and in back-off";
  EXPECT_EQ(source.calls, 2);
}

TEST(LeaseTest, FailureWithoutCredentialIsRememberedWithItsOwnText) {
  // A null text marks a failure that is not an I/O error: once remembered it becomes one, with its
  // display text behind the I/O prefix. The first entry already is one and gets no second prefix.
  const std::pair<Error, const char*> failures[] = {
      {err::Io{IoError::with_message(IoKind::PermissionDenied, "no AWS credentials could be obtained")},
       "codec I/O error: no AWS credentials could be obtained"},
      {Error::remote("sts", "AssumeRole", 403, "AccessDenied", "not allowed", "sts://role"),
       nullptr},
  };
  for (const auto& [failure, expected] : failures) {
    Lease<BearerToken> lease(kGoogleLeaseTiming);
    FakeSource source;
    source.next = [failure = failure] { return Answer(failure); };
    const Answer first = lease.acquire(std::ref(source), at(0));
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().kind(), failure.kind()) << "the first failure is answered as the source gave it";
    const Answer remembered = lease.acquire(std::ref(source), at(29));
    ASSERT_FALSE(remembered.ok());
    const auto* io = remembered.error().as<err::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.kind, IoKind::PermissionDenied);
    EXPECT_EQ(remembered.error().display(),
              expected != nullptr ? std::string(expected) : "codec I/O error: " + failure.display());
    EXPECT_EQ(source.calls, 1);
    (void)lease.acquire(std::ref(source), at(30));
    EXPECT_EQ(source.calls, 2) << "asked again after the retry delay";
  }
}

TEST(LeaseTest, NothingConfiguredIsRecheckedLater) {
  Lease<BearerToken> lease(kAwsLeaseTiming);
  FakeSource source;
  EXPECT_EQ(text_of(lease.acquire(std::ref(source), at(0))), "nothing");
  EXPECT_EQ(text_of(lease.acquire(std::ref(source), at(299))), "nothing");
  EXPECT_EQ(source.calls, 1);
  source.next = [] { return token("late", std::nullopt); };
  EXPECT_EQ(text_of(lease.acquire(std::ref(source), at(300))), "late");

  // Nothing while a valid credential is held: kept until it expires, then dropped.
  Lease<BearerToken> held(kAwsLeaseTiming);
  FakeSource renewing;
  // Expiring at 600, this credential is inside the 900 s margin from the start, so renewal is
  // tried once 30 s have passed. The empty answer at 30 does not displace it, and 59 is 29 s after
  // that ask.
  renewing.next = [] { return token("short", 600); };
  ASSERT_EQ(text_of(held.acquire(std::ref(renewing), at(0))), "short");
  renewing.next = [] { return Answer(std::optional<BearerToken>()); };
  EXPECT_EQ(text_of(held.acquire(std::ref(renewing), at(30))), "short");
  EXPECT_EQ(text_of(held.acquire(std::ref(renewing), at(59))), "short");
  EXPECT_EQ(renewing.calls, 2);
  EXPECT_EQ(text_of(held.acquire(std::ref(renewing), at(600))), "nothing");
  EXPECT_FALSE(held.held());
}

TEST(LeaseTest, InstantsNearTheEndOfTimeSaturate) {
  // Static storage lets the captureless lambda below use the constant, which building the optional
  // expiry binds by reference.
  static constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(checked_add(at(kLast - 10), Duration::of_seconds(900)));
  EXPECT_EQ(saturating_add(at(kLast), Duration{1, 999999999}).seconds, kLast);
  EXPECT_EQ(checked_add(Instant{0, 999999999}, Duration{0, 1}), at(1));
  EXPECT_EQ(Duration::from_seconds_saturating(1e300).seconds, std::numeric_limits<std::uint64_t>::max());
  Lease<BearerToken> lease(kAwsLeaseTiming);
  FakeSource source;
  source.next = [] { return token("t", kLast); };
  // Adding the 30 s delay to kLast - 10 overflows 64 bits. A retry time that wrapped would lie far
  // in the past and let the call at kLast - 5 ask again.
  EXPECT_EQ(text_of(lease.acquire(std::ref(source), at(kLast - 10))), "t");
  EXPECT_EQ(text_of(lease.acquire(std::ref(source), at(kLast - 5))), "t");
  EXPECT_EQ(source.calls, 1) << "inside the margin and in back-off, never past the last instant";
}

TEST(LeaseTest, ConcurrentCallersCauseOneRenewal) {
  Lease<BearerToken> lease(kAzureLeaseTiming);
  FakeSource source;
  // The 50 ms pause keeps the first call open while other threads arrive, so they can meet a
  // renewal in progress; a later one finds the credential already held.
  source.next = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return token("shared", 10'000);
  };
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      if (text_of(lease.acquire(std::ref(source), at(0))) == "shared") ++answered;
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(answered, 8);
  EXPECT_EQ(source.calls, 1);
}

}  // namespace
}  // namespace tessmar::auth
