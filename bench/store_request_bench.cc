// Preparing and signing one S3 GET: the target (path, query, URL) and the
// SigV4 headers with the day's signing key already derived. The goal is at
// most 10 microseconds per request, the HTTP transfer itself not counted.
#include <algorithm>
#include <cstdio>

#include "bench_util.h"
#include "s3/client/target.h"

using tessmar::timing::Clock;
using tessmar::timing::seconds_since;
namespace s3 = tessmar::s3;

int main() {
  s3::StoreEndpoint endpoint;
  endpoint.host = "s3.eu-west-1.amazonaws.com";
  endpoint.path_style = false;
  s3::TargetPreparer target(endpoint, s3::AwsKeys{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                                                  std::string("session-token")});
  s3::StoreRequest request = s3::StoreRequest::create("GET", "GetObject", "bucket", "folder/part-00001.parquet");
  request.header("range", "bytes=0-1048575");
  const tessmar::auth::Instant now{1766102400, 0};
  std::size_t sink = 0;
  double best = 1e9;
  constexpr int kRequests = 20000;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
      auto prepared = target.prepare(request, "eu-west-1", now);
      if (!prepared.ok()) return 1;
      sink += prepared->headers.back().second.size();
    }
    best = std::min(best, seconds_since(start) / kRequests * 1e6);
  }
  std::printf("prepare and sign one S3 GET: %.2f us (goal <= 10.00)  [%zu]\n", best, sink % 7);
  return best <= 10.0 ? 0 : 2;
}
