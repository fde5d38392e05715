/*
 * Checks how the process default registry is resolved and how the once-only cell keeps it. The
 * Resolution fixture points the environment at a scratch home and calls resolve_registry directly,
 * which never touches the cell, so those cases can share one process. The cell cannot be emptied
 * once filled, so the tests of install_default_registry and load_default_registry each run their
 * body in a child process and report through its exit code.
 */
#include "fix/global.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fix/registry.h"

namespace tessmar::fix::global {
namespace {

// Sets the variables resolution reads for one test and puts them back after,
// over a scratch folder of its own: nothing of the developer's own
// configuration is read.
class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TESSMAR_FIX_REGISTRY", "HOME", "USERPROFILE"}) {
      const char* value = std::getenv(name);
      // An unset variable is saved as nullopt, not as empty text, so TearDown can unset it again;
      // resolution treats a variable set to empty text as present.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // mkdtemp writes the chosen name over the X characters in place, so this has to be a writable
    // array rather than a pointer to a literal.
    char pattern[] = "/tmp/fix_global_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    set("HOME", scratch_.c_str());
    set("USERPROFILE", nullptr);
    set("TESSMAR_FIX_REGISTRY", nullptr);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) set(name.c_str(), value ? value->c_str() : nullptr);
    std::filesystem::remove_all(scratch_);
  }
  static void set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Folds an outcome into one text to compare: the error's display form, "fresh" when the registry
  // equals a new one, or "another registry".
  static std::string answer() {
    const Result<FixRegistry> resolved = resolve_registry();
    if (!resolved.ok()) return resolved.error().display();
    return FixRegistry::eq(*resolved, FixRegistry::fresh()) ? "fresh" : "another registry";
  }

  std::string scratch_;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Resolution, FallsBackToAFreshRegistryWithoutCreatingAFolder) {
  EXPECT_EQ(answer(), "fresh");
  EXPECT_FALSE(std::filesystem::exists(scratch_ + "/.config"));
  set("HOME", nullptr);
  // With neither HOME nor USERPROFILE set, resolution must still end in a fresh registry instead
  // of an error.
  EXPECT_EQ(answer(), "fresh");
}

TEST_F(Resolution, TheVariableNamesALocalFolderOnly) {
  const std::string file = scratch_ + "/plain";
  std::FILE* handle = std::fopen(file.c_str(), "w");
  ASSERT_NE(handle, nullptr);
  std::fclose(handle);
  const std::string missing = scratch_ + "/missing";
  // A plain file gets the same answer as a missing path, because only a directory is accepted. The
  // s3 case fails on its scheme before a folder is looked at. In the last case the literal is
  // split after \xff because a hex escape would otherwise take the following A as another digit.
  const struct {
    std::string value;
    std::string answer;
  } cases[] = {
      {missing, "expected a fix registry folder at \"file://" + missing + "\", got nothing"},
      {"file://" + missing, "expected a fix registry folder at \"file://" + missing + "\", got nothing"},
      {file, "expected a fix registry folder at \"file://" + file + "\", got nothing"},
      {"s3://bucket/registry", "expected a storage backend at \"scheme s3\", got nothing"},
      {"\xff" "A\"\n", "invalid text data at byte 0: expected UTF-8 in TESSMAR_FIX_REGISTRY, got \"\\xFFA\\\"\\n\""},
  };
  // A `fix` folder under the configuration folder is not read in its place.
  std::filesystem::create_directories(scratch_ + "/.config/fix");
  for (const auto& c : cases) {
    set("TESSMAR_FIX_REGISTRY", c.value.c_str());
    EXPECT_EQ(answer(), c.answer) << c.value;
  }
  set("TESSMAR_FIX_REGISTRY", "");
  EXPECT_NE(answer(), "fresh");
}

TEST_F(Resolution, NothingOfAFailureIsKept) {
  const std::string folder = scratch_ + "/later";
  set("TESSMAR_FIX_REGISTRY", folder.c_str());
  // The folder does not exist, so this answer is an error text. The next call reads the
  // environment afresh and must show no trace of it.
  EXPECT_NE(answer(), "fresh");
  set("TESSMAR_FIX_REGISTRY", nullptr);
  EXPECT_EQ(answer(), "fresh");
}

// The cell lives once per process: each case runs in a child of its own.
void expect_in_child(bool (*body)()) {
  // _Exit ends the child without running static destructors or exit handlers, and the empty
  // pattern accepts whatever it prints to stderr. The parent's cell stays untouched.
  EXPECT_EXIT(
      {
        unsetenv("TESSMAR_FIX_REGISTRY");
        setenv("HOME", "/nonexistent/fix-global-home", 1);
        std::_Exit(body() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DefaultRegistryDeathTest, InstallsOnceBeforeResolution) {
  expect_in_child([] {
    FixRegistry empty;
    if (!install_default_registry(empty).ok()) return false;
    const Status again = install_default_registry(FixRegistry());
    // The cell is already filled, so this answers the first installed registry without resolving
    // anything.
    const auto held = load_default_registry();
    return !again.ok() && again.error().kind() == ErrorKind::Conflict && held.ok() && (*held)->size() == 0 &&
           load_default_registry()->get() == held->get();
  });
}

TEST(DefaultRegistryDeathTest, ThreadsRacingLoadAndInstallAgree) {
  expect_in_child([] {
    constexpr int kThreads = 8;
    std::vector<const FixRegistry*> seen(kThreads, nullptr);
    // Each thread writes only its own element, so no lock is needed. A vector of bool would pack
    // neighbouring flags together and make these writes race.
    std::vector<int> installed(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        if (i % 2 == 0) {
          installed[i] = install_default_registry(FixRegistry()).ok() ? 1 : 0;
        } else if (auto held = load_default_registry(); held.ok()) {
          seen[i] = held->get();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    const auto final = load_default_registry();
    if (!final.ok()) return false;
    // Zero wins is a valid outcome: a loading thread stored its registry first and all four
    // installs got the conflict. A load that failed leaves null in seen and fails the comparison
    // below.
    int wins = 0;
    for (int i = 0; i < kThreads; ++i) {
      wins += installed[i];
      if (i % 2 == 1 && seen[i] != final->get()) return false;
    }
    // An installation that won is the registry held: its tables are empty.
    return wins <= 1 && ((*final)->size() == 0) == (wins == 1);
  });
}

}  // namespace
}  // namespace tessmar::fix::global
