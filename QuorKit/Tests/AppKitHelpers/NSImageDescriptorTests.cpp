#include <gtest/gtest.h>

#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"

#include "Platform/Dependencies/Testing.h"
#include "QuorKit/AppKitHelpers/NSImageDescriptor.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"

namespace {

using namespace QuorKit;
using D = NSImageDescriptor;

TEST(NSImageDescriptor, EqualityAndHashFollowCaseAndPayload) {
  const D symbolPlain{D::SystemSymbol{"gear", std::nullopt}};
  const D symbolDescribed{D::SystemSymbol{"gear", "Settings"}};
  const D name{D::Name{"/usr/share/x"}};
  const D path{D::Path{"/usr/share/x"}};
  const D type{D::ContentType{"application/x-desktop"}};
  const std::vector<D> distinct{symbolPlain, symbolDescribed, name, path, type};
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    for (std::size_t j = 0; j < distinct.size(); ++j)
      EXPECT_EQ(distinct[i] == distinct[j], i == j) << i << j;
  }
  // Canonically equivalent spellings (precomposed and decomposed e-acute) are one path.
  const D composed{D::Path{"/tmp/caf\xC3\xA9"}};
  const D decomposed{D::Path{"/tmp/cafe\xCC\x81"}};
  EXPECT_EQ(composed, decomposed);
  EXPECT_EQ(composed.hash(), decomposed.hash());
  EXPECT_EQ(D(D::SystemSymbol{"gear", "Settings"}).hash(), symbolDescribed.hash());
}

TEST(NSImageDescriptor, MissingImagesGiveNone) {
  apptest::application();
  NSWorkspaceClient workspace;
  int fileIcons = 0;
  workspace.iconForFile = [&](std::string) {
    ++fileIcons;
    return NSImage();
  };
  EXPECT_FALSE(D(D::Name{"no-such-resource"}).image(workspace));
  EXPECT_FALSE(D(D::SystemSymbol{"no.such.symbol", std::nullopt}).image(workspace));
  EXPECT_TRUE(D(D::Path{"/usr"}).image(workspace));
  EXPECT_EQ(fileIcons, 1);
  EXPECT_EQ(themeIconNameForSymbol("questionmark.app"), "dialog-question-symbolic");
}

}  // namespace
