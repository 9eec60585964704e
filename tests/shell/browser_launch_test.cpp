/*
 * Checks the two addresses that the launch opens: the extension dashboard built from a
 * 32-character id, and the fixed store page.
 */
#include "shell/browser_launch.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(Addresses, NameTheDashboardAndTheStorePage) {
  EXPECT_EQ(dashboard_address(std::string(32, 'b')),
            "chrome-extension://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/dashboard.html");
  EXPECT_EQ(store_address(),
            "https://chromewebstore.google.com/detail/tarnwick-mvp/"
            "hcpnekagmobjdlfihpagmcnkeoblfjdi");
}

}  // namespace
}  // namespace tarnwick
