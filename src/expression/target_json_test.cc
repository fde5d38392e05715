/*
 * Checks the JSON form of targets in both directions: exact output text, equality after a round
 * trip, normalised output for alternative inputs, and error messages for malformed ones. Both
 * tests are table driven and print the input on failure, so a broken row can be identified.
 */
#include "expression/target_json.h"

#include <gtest/gtest.h>

#include <string>

#include "uri/uri.h"

namespace tessmar::expression {
namespace {

TEST(TargetJson, WritesCompactlyAndReadsBackEqual) {
  auto url = Url::parse("s3://bucket/wh/t?x=1");
  ASSERT_TRUE(url.ok());
  // Initialised as url, parts, properties; the null url selects the `parts` form.
  const Target path{nullptr, {"sales", "eu"}, {}};
  // Key `b` stands before `a` to show that properties are not sorted, and the quotes inside the
  // second value exercise string escaping.
  const Target located{std::make_shared<const Url>(*url), {}, {{"b", "1"}, {"a", "\"2\""}}};
  EXPECT_EQ(target_into_json(path), R"({"location":{"parts":["sales","eu"]}})");
  EXPECT_EQ(target_into_json(located),
            R"({"location":{"url":{"scheme":"s3","authority":"bucket","path":"/wh/t","has_authority":true,)"
            R"("query":"x=1","fragment":null}},"properties":[["b","1"],["a","\"2\""]]})");
  for (const Target& target : {path, located}) {
    auto back = target_from_json(target_into_json(target));
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_TRUE(*back == target) << target_into_json(target);
  }
  // The array forms and ignored keys read the same values.
  const struct {
    // `text` is the accepted input and `written` the form it takes when written again; the two
    // differ on purpose.
    std::string text;
    std::string written;
  } readings[] = {
      {R"([{"parts":["a"]}])", R"({"location":{"parts":["a"]}})"},
      {R"([{"parts":["a"]}, [["k","v"]]])", R"({"location":{"parts":["a"]},"properties":[["k","v"]]})"},
      {R"({"extra":1,"properties":[],"location":{"parts":["a","b"]}})", R"({"location":{"parts":["a","b"]}})"},
  };
  // The last row has an unknown key, properties before location and an empty list, and its output
  // keeps only the location.
  for (const auto& c : readings) {
    auto read = target_from_json(c.text);
    ASSERT_TRUE(read.ok()) << c.text << ": " << read.error().display();
    EXPECT_EQ(target_into_json(*read), c.written);
  }
}

TEST(TargetJson, RefusesMalformedTargetsNamingTheFault) {
  const struct {
    std::string text;
    // A fragment to be found in the displayed error, which may carry more text around it.
    std::string fault;
  } refused[] = {
      {"[]", "invalid length 0, expected struct Target with 2 elements"},
      {R"([{"parts":["a"]},[],1])", "trailing characters"},
      {R"({"properties":[]})", "missing field `location`"},
      {R"({"location":{"parts":["a"]},"location":{"parts":["b"]}})", "duplicate field `location`"},
      {R"({"location":{"parts":["a"],"url":{}}})", "expected `}`"},
      {R"({"location":{"path":["a"]}})", "unknown variant `path`, expected `url` or `parts`"},
      {R"({"location":{"parts":[]}})", "expected at least one segment in `parts`"},
      {R"({"location":{"parts":["a"]},"properties":[["k","1"],["k","2"]]})", "duplicate property key `k`"},
      {R"({"location":{"parts":["a"]},"properties":[["k"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"location":{"url":{"scheme":"s3"}}})", "missing field `authority`"},
      {R"("x")", "invalid type: string \"x\", expected struct Target"},
  };
  for (const auto& c : refused) {
    auto read = target_from_json(c.text);
    // Must stop the test on success, because `error()` is read next.
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_NE(read.error().display().find(c.fault), std::string::npos) << c.text << ": " << read.error().display();
  }
}

}  // namespace
}  // namespace tessmar::expression
