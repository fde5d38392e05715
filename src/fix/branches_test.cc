/*
 * Runs a table of metadata values and dialect names through has_branch, building a new field for
 * each row.
 */
#include "field/field.h"
#include "fix/field_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "metadata/metadata.h"

namespace tessmar::fix::cfb {
namespace {

TEST(FixBranchesTest, MembershipIsLooseOverCommaPieces) {
  const struct {
    // An unset value leaves the key out of the metadata altogether, which is a different case from
    // a key stored with an empty string.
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
    const Field field(SmallString("f"), DataType(DataTypeTag::Int8), true, std::move(metadata));
    // The message names both inputs, so a failing row can be told from the others.
    EXPECT_EQ(has_branch(field, c.dialect), c.listed) << c.branches.value_or("-") << " / " << c.dialect;
  }
}

}  // namespace
}  // namespace tessmar::fix::cfb
