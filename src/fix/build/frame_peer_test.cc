// simplefix is the parsing peer: it writes frames of twenty message types,
// our build reads the same pairs, and what our messages re-emit parses back
// in simplefix to those pairs (BodyLength and Text aside, which the wire
// form leaves out).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fix/build/frame.h"
#include "fix/build/frame_test_support.h"

namespace tessmar::fix::build {
namespace {

namespace fs = std::filesystem;

int run_peer(const std::string& arguments, std::string* output = nullptr) {
  const std::string command =
      std::string("\"") + TESSMAR_PYTHON + "\" \"" + TESSMAR_FRAME_PEER + "\" " + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[65536];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (output != nullptr) output->append(buffer, read);
  }
  return ::pclose(pipe);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> pairs_of(const std::string& line) {
  std::vector<std::string> pairs;
  std::istringstream in(line);
  for (std::string pair; std::getline(in, pair, '|');) pairs.push_back(pair);
  return pairs;
}

// The pairs a re-emitted frame must give back: BodyLength(9) and Text(58)
// are left out of the wire form, and the typed header and lifted fields come
// first, so the pairs compare as sorted lists; the group's pairs, from its
// counter on, keep their order.
struct WirePairs {
  std::vector<std::string> sorted;
  std::vector<std::string> group;
  friend bool operator==(const WirePairs&, const WirePairs&) = default;
};

WirePairs wire_pairs(const std::string& line) {
  WirePairs out;
  bool in_group = false;
  for (const std::string& pair : pairs_of(line)) {
    if (pair.starts_with("9=") || pair.starts_with("58=")) continue;
    out.sorted.push_back(pair);
    in_group = in_group || pair.starts_with("453=");
    if (in_group && !pair.starts_with("10=")) out.group.push_back(pair);
  }
  std::sort(out.sorted.begin(), out.sorted.end());
  return out;
}

TEST(FramePeerTest, SimplefixFramesBuildAndParseBack) {
  const fs::path dir = fs::temp_directory_path() / ("tessmar_frame_peer_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path frames = dir / "frames.txt";
  if (run_peer("write \"" + frames.string() + "\"") != 0) GTEST_SKIP() << "simplefix is not importable";

  std::string theirs_text;
  ASSERT_EQ(run_peer("check \"" + frames.string() + "\"", &theirs_text), 0);
  const std::vector<std::string> theirs = lines_of(theirs_text);

  std::ifstream in(frames, std::ios::binary);
  std::vector<std::string> written;
  for (std::string line; std::getline(in, line);) written.push_back(line);
  ASSERT_EQ(written.size(), 1000u);
  ASSERT_EQ(theirs.size(), written.size());

  codec::CodecSettings codec = codec::CodecSettings::for_registry(testing::frame_dictionary());
  std::ofstream ours_out(dir / "ours.txt", std::ios::binary);
  std::set<std::string> types;
  for (const std::string& frame : written) {
    auto message = build_message_of_bytes(codec, frame);
    ASSERT_TRUE(message.ok()) << message.error().display();
    types.insert(std::string(message.value().header->msgtype.view()));
    ours_out << message.value().into_bytes() << '\n';
  }
  ours_out.close();
  EXPECT_EQ(types.size(), 20u);

  std::string ours_text;
  ASSERT_EQ(run_peer("check \"" + (dir / "ours.txt").string() + "\"", &ours_text), 0);
  const std::vector<std::string> ours = lines_of(ours_text);
  ASSERT_EQ(ours.size(), theirs.size());
  std::size_t differ = 0;
  for (std::size_t at = 0; at < ours.size(); ++at) {
    if (!(wire_pairs(ours[at]) == wire_pairs(theirs[at])) && differ++ < 3) {
      ADD_FAILURE() << "frame " << at << "\n ours:   " << ours[at] << "\n theirs: " << theirs[at];
    }
  }
  EXPECT_EQ(differ, 0u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessmar::fix::build
