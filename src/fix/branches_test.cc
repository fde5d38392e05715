#include "fix/branches.h"

#include <gtest/gtest.h>

#include <string>

#include "metadata/metadata.h"

namespace tessmar::fix::cfb {
namespace {

TEST(FixBranchesTest, MembershipIsLooseOverCommaPieces) {
  const struct {
    std::optional<std::string_view> branches;
    std::string_view dialect;
    bool listed;
  } cases[] = {
      {{}, "acme", false},
      {"acme", "acme", true},
      {"acme,fix44", "FIX-44", true},
      {"acme,fix_44", "fix 44", true},
      {"acme,,zeta", "zeta", true},
      {",", "", false},  // empty pieces never match
      {"acme", "", false},
      {"acme", "acm", false},
      {"acme-x", "ACMEX", true},
  };
  for (const auto& c : cases) {
    FieldMetadata metadata;
    if (c.branches) metadata.insert("FIX:branches", std::string(*c.branches));
    EXPECT_EQ(has_branch(metadata, c.dialect), c.listed) << c.branches.value_or("-") << " / " << c.dialect;
    EXPECT_EQ(field_branches(metadata, c.dialect), c.listed);
  }
}

}  // namespace
}  // namespace tessmar::fix::cfb
