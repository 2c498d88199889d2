// Construction, handshake, id draws, closing, trade mode and the error callbacks.
#include "gateways/ib/brokerlink/tests/gateway_fixture.h"

namespace brokerlink::testing {
namespace {

class CoreTest : public GatewayTest {};

TEST_F(CoreTest, ConnectsAndHandshakes) {
  start_sim();
  auto gw = make({});
  EXPECT_TRUE(gw->api->isConnected());
  EXPECT_TRUE(console.wait_for("nextValidId="));
}

}  // namespace
}  // namespace brokerlink::testing
